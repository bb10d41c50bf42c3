#pragma once

// The string data set: pitches of the anchor strings (fractional MIDI notes) and
// their partials [anchor][layer 0 soft, 1 loud][partial k][field], a row being
// {level 1 dB, T60 1 s, level 2 dB, T60 2 s, beat Hz, stretch}.
// Defined in PartialTable.cpp, which tools/make_tables.py generates.

constexpr int kNumAnchors = 13;
constexpr int kNumLayers = 2;
constexpr int kNumPartials = 100;
constexpr int kNumPartialFields = 6;

extern const double kAnchorNotes[kNumAnchors];
extern const double kPartialTable[kNumAnchors][kNumLayers][kNumPartials][kNumPartialFields];
