ardour {
    ["type"]    = "dsp",
    name        = "Tavlo Test Note",
    category    = "Utility",
    license     = "MIT",
    author      = "Tavlo tests",
    description = [[Plays one note at set transport times while the transport rolls.
Ardour's session tool cannot make a MIDI region without its editor, so the
host test places this before the instrument instead.]]
}

-- Control inputs, in this order (CtrlPorts:array () counts from 1).
local kNote, kVelocity, kOnSeconds, kOffSeconds = 1, 2, 3, 4

function dsp_ioconfig ()
    return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_params ()
    return {
        { ["type"] = "input", name = "Note",     min = 0, max = 127, default = 69,  integer = true },
        { ["type"] = "input", name = "Velocity", min = 1, max = 127, default = 100, integer = true },
        { ["type"] = "input", name = "On",       min = 0, max = 60,  default = 0.5, unit = "secs" },
        { ["type"] = "input", name = "Off",      min = 0, max = 60,  default = 1.5, unit = "secs" },
    }
end

local sampleRate = 48000

function dsp_init (rate)
    sampleRate = rate
end

function dsp_run (_, _, n_samples)
    -- Whatever reaches the track's input still goes through.
    local count = 0
    for _, event in ipairs (midiin) do
        count = count + 1
        midiout[count] = event
    end

    -- A stopped transport sits still: an edge there would repeat every cycle.
    if not Session:transport_rolling () then
        return
    end

    local ctrl = CtrlPorts:array ()
    local note = math.floor (ctrl[kNote])
    local cycleStart = Session:transport_sample ()

    local function sendAt (seconds, status, velocity)
        local offset = math.floor (seconds * sampleRate + 0.5) - cycleStart
        if offset >= 0 and offset < n_samples then
            count = count + 1
            -- Event times count from 1 within the cycle.
            midiout[count] = { time = offset + 1, data = { status, note, velocity } }
        end
    end

    sendAt (ctrl[kOnSeconds], 0x90, math.floor (ctrl[kVelocity]))
    sendAt (ctrl[kOffSeconds], 0x80, 0)
end
