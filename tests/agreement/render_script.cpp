// Renders the agreement script (tests/agreement/script.json) with PluckEngine and
// writes the samples as little-endian float32, left and right interleaved, to a file
// or to stdout. The page engine renders the same script in Node and compares.
//
//     render_script <script.json> [<output.f32> | -]

#include "engine/PluckEngine.h"
#include "engine/ParameterSpecs.h"
#include "tests/agreement/JsonValue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

namespace
{
    std::string readFile (const char* path)
    {
        // Binary mode keeps the bytes as they are, with no line-ending translation.
        std::ifstream in (path, std::ios::binary);

        if (! in)
            throw std::runtime_error (std::string ("cannot read ") + path);

        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int parameterIndex (const std::string& id)
    {
        for (int i = 0; i < Param::count; ++i)
            if (id == kParameterSpecs[i].id)
                return i;

        // An unknown id stops the run instead of leaving a setting silently unapplied.
        throw std::runtime_error ("unknown parameter \"" + id + "\"");
    }

    // The processor's parameter transfer clamps every value to its range.
    void setParameter (PluckEngine& engine, const std::string& id, double value)
    {
        const int i = parameterIndex (id);
        // A value above the parameter's max becomes max, and one below min becomes min, matching
        // what the processor would apply.
        engine.p[i] = std::clamp (value, kParameterSpecs[i].min, kParameterSpecs[i].max);
    }

    void apply (PluckEngine& engine, const JsonValue& event)
    {
        // operator[] throws on a missing member, so an event lacking a field its op needs stops
        // the run.
        const std::string& op = event["op"].asString();

        if (op == "set")
            setParameter (engine, event["id"].asString(), event["value"].asNumber());
        else if (op == "noteOn")
            engine.noteOn ((int) event["note"].asNumber(), event["velocity"].asNumber());
        else if (op == "noteOff")
            engine.noteOff ((int) event["note"].asNumber());
        else if (op == "sustain")
            engine.sustain (event["down"].asBool());
        else if (op == "panic")
            engine.panic();
        else
            throw std::runtime_error ("unknown op \"" + op + "\"");
    }

    void appendLittleEndian (std::vector<unsigned char>& out, float value)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);

        // The shifts emit the least significant byte first whatever the host's byte order.
        for (int b = 0; b < 4; ++b)
            out.push_back ((unsigned char) (bits >> (8 * b)));
    }

    int run (int argc, char** argv)
    {
        if (argc < 2 || argc > 3)
        {
            std::cerr << "usage: render_script <script.json> [<output.f32> | -]\n";
            // 2 marks a usage error, apart from the 1 that main returns for a failure.
            return 2;
        }

        const JsonValue script = JsonValue::parse (readFile (argv[1]));
        const double sampleRate = script["sampleRate"].asNumber();
        const int blockSize = (int) script["blockSize"].asNumber();
        // Rounded to the nearest sample: 0.5 s at 44100 Hz gives 22050 samples.
        const long total = (long) (script["seconds"].asNumber() * sampleRate + 0.5);
        const auto& events = script["events"].items;

        if (script["seed"].asNumber() != 7.0)
            throw std::runtime_error ("PluckEngine starts its generator from 7 after prepare; the script must use seed 7");

        if (blockSize < 1 || blockSize > PluckEngine::kBlockCapacity)
            throw std::runtime_error ("blockSize must lie in 1..4096");

        // The engine is large: keep it off the stack.
        auto engine = std::make_unique<PluckEngine>();
        engine->prepare (sampleRate);

        std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
        std::vector<unsigned char> out;
        // Eight bytes per frame: two channels of four-byte floats.
        out.reserve ((size_t) total * 8);

        size_t next = 0;

        for (long at = 0, block = 0; at < total; at += blockSize, ++block)
        {
            // Events are applied before the block they name is rendered. For events at blocks 0, 0
            // and 3, block 0 applies two and block 3 the third. An event at 2.5 is skipped at
            // block 2 and throws at block 3.
            while (next < events.size() && events[next]["block"].asNumber() <= (double) block)
            {
                if (events[next]["block"].asNumber() != (double) block)
                    throw std::runtime_error ("events must name whole blocks in ascending order");

                apply (*engine, events[next++]);
            }

            // The last block may be short: with 1000 samples and blocks of 256 it starts at 768
            // and renders 232.
            const int n = (int) std::min<long> (blockSize, total - at);
            engine->process (left.data(), right.data(), n);

            for (int i = 0; i < n; ++i)
            {
                appendLittleEndian (out, left[(size_t) i]);
                appendLittleEndian (out, right[(size_t) i]);
            }
        }

        // An event naming a block past the last rendered one is never applied, so it is reported.
        if (next != events.size())
            throw std::runtime_error ("events after the end of the script");

        // With no output argument, or with "-", the samples go to stdout.
        const bool toStdout = argc == 2 || std::strcmp (argv[2], "-") == 0;
        std::FILE* file = toStdout ? stdout : std::fopen (argv[2], "wb");

        if (file == nullptr)
            throw std::runtime_error (std::string ("cannot write ") + argv[2]);

        const bool written = std::fwrite (out.data(), 1, out.size(), file) == out.size();
        // stdout is flushed but left open; a file is closed, and a failing close counts as a
        // failed write.
        const bool closed = toStdout ? std::fflush (file) == 0 : std::fclose (file) == 0;

        if (! written || ! closed)
            throw std::runtime_error ("writing the samples failed");

        return 0;
    }
}

int main (int argc, char** argv)
{
    try
    {
        return run (argc, argv);
    }
    catch (const std::exception& e)
    {
        // Every failure, from bad JSON to a failed write, ends here with status 1.
        std::cerr << "render_script: " << e.what() << "\n";
        return 1;
    }
}
