-- Session script for Ardour's session tool (ardour7-lua): plays a note through the
-- Tavlo instrument and exports the master bus to WAV.
--
--   create  <session dir> <name> <wav dir> <note> <on s> <off s> <length s> <tuneA Hz>
--       new 48 kHz session, a MIDI track with Tavlo and the note generator before it,
--       renders "default", sets "Tuning A" to <tuneA Hz>, renders "changed", saves.
--   restore <session dir> <name> <wav dir> <tuneA Hz> <length s>
--       loads the saved session, checks "Tuning A" reads <tuneA Hz>, renders "restored".
--
-- Any failed check raises a Lua error, which makes the tool exit with status 1.
-- Output is flushed before each call into Ardour, so a crash leaves the story so far.

local kSampleRate = 48000
local kTrackName = "Tavlo"
local kGeneratorName = "Tavlo Test Note"
local kTuningLabel = "Tuning A"
-- The plug-in's range for "Tuning A": VST3 hosts see it normalised to 0..1, linearly.
local kTuningMin, kTuningMax = 415.0, 466.0
local kDefaultTuning = 440.0
-- Ardour stores VST3 values as 32-bit floats.
local kValueTolerance = 1.0e-6
-- The export preset installed by the test ("Tavlo test WAV": 24-bit PCM, no dither).
local kPresetId = "b7fc03da-ebc6-44e7-a2e2-1732be06b188"

local function say (...)
    print (...)
    io.stdout:flush ()
end

local function check (condition, message)
    if not condition then
        say ("FAIL: " .. message)
        error (message, 2)
    end
end

local function numberArg (i, what)
    local value = tonumber (arg[i])
    check (value ~= nil, "argument " .. i .. " (" .. what .. ") is not a number: " .. tostring (arg[i]))
    return value
end

local function normalisedTuning (hz)
    return (hz - kTuningMin) / (kTuningMax - kTuningMin)
end

local function tuningFromNormalised (value)
    return kTuningMin + value * (kTuningMax - kTuningMin)
end

-- set_processor_param and get_processor_param count control inputs only.
local function controlInputIndex (processor, label)
    local plugin = processor:to_insert ():plugin (0)
    local which = 0
    for i = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
            if plugin:parameter_label (i) == label then
                return which
            end
            which = which + 1
        end
    end
    check (false, "no parameter labelled '" .. label .. "' on " .. processor:display_name ())
end

local function readParam (processor, which)
    -- The second result holds the references of the out-argument; only the value matters.
    local value = ARDOUR.LuaAPI.get_processor_param (processor, which, true)
    return value
end

-- Position of a processor in the route's chain, or nil.
local function chainIndex (route, processor)
    local i = 0
    while true do
        local p = route:nth_processor (i)
        if p:isnil () then
            return nil
        end
        if p == processor then
            return i
        end
        i = i + 1
    end
end

local function findGenerator (route)
    local i = 0
    while true do
        local p = route:nth_plugin (i)
        if p:isnil () then
            return nil
        end
        if p:display_name () == kGeneratorName then
            return p
        end
        i = i + 1
    end
end

local function checkChain (route, instrument, generator)
    local gi, ii = chainIndex (route, generator), chainIndex (route, instrument)
    check (gi ~= nil and ii ~= nil and gi < ii,
           "the note generator is not before the instrument (" .. tostring (gi) .. ", " .. tostring (ii) .. ")")
end

local function render (wavDir, name, seconds)
    local file = wavDir .. "/" .. name .. ".wav"
    os.remove (file)
    local export = Session:simple_export ()
    export:set_name (name)
    export:set_folder (wavDir)
    export:set_range (0, math.floor (seconds * kSampleRate + 0.5))
    check (export:set_preset (kPresetId), "export preset " .. kPresetId .. " not found")
    check (export:check_outputs (), "the master bus has no outputs to export")
    say ("rendering " .. file)
    local started = os.time ()
    check (export:run_export (), "export of " .. name .. " failed")
    local f = io.open (file, "rb")
    check (f ~= nil, "export reported success but wrote no " .. file)
    f:close ()
    say (string.format ("rendered %s (about %d s)", file, os.time () - started))
end

local function openTrack ()
    local route = Session:route_by_name (kTrackName)
    check (not route:isnil (), "no route named " .. kTrackName)
    local instrument = route:the_instrument ()
    check (not instrument:isnil (), "route " .. kTrackName .. " has no instrument")
    check (instrument:display_name () == "Tavlo", "the instrument is " .. instrument:display_name ())
    return route, instrument
end

local function create ()
    local dir, name, wavDir = arg[2], arg[3], arg[4]
    local note, onAt, offAt = numberArg (5, "note"), numberArg (6, "on"), numberArg (7, "off")
    local seconds, tuning = numberArg (8, "length"), numberArg (9, "tuneA")

    say ("creating session " .. dir)
    check (create_session (dir, name, kSampleRate) ~= nil, "could not create a session in " .. dir)
    check (Session:nominal_sample_rate () == kSampleRate,
           "the session runs at " .. tostring (Session:nominal_sample_rate ()))

    -- The plug-in list exists only once a session does.
    local info
    for p in ARDOUR.LuaAPI.list_plugins ():iter () do
        if p.name == "Tavlo" and p.type == ARDOUR.PluginType.VST3 then
            info = p
        end
    end
    -- Without it new_midi_track would be handed nothing, which crashes Ardour 7.3.
    check (info ~= nil, "Tavlo is not in Ardour's plug-in list (scan cache missing or stale)")
    say ("found " .. info.name .. " (" .. info.unique_id .. ") at " .. info.path)

    local tracks = Session:new_midi_track (
        ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
        true, info, nil, nil, 1, kTrackName, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
        false, -- input_auto_connect: only the generator plays
        false)
    check (tracks:size () == 1, "new_midi_track made " .. tracks:size () .. " tracks")
    local route, instrument = openTrack ()

    local generator = ARDOUR.LuaAPI.new_luaproc (Session, kGeneratorName)
    check (not generator:isnil (), "no Lua DSP script named '" .. kGeneratorName .. "' in the scripts folder")
    check (route:add_processor_by_index (generator, 0, nil, true) == 0, "could not add the note generator")
    checkChain (route, instrument, generator)
    for which, value in ipairs ({ note, 100, onAt, offAt }) do
        check (ARDOUR.LuaAPI.set_processor_param (generator, which - 1, value), "generator parameter " .. which)
    end

    local tuningParam = controlInputIndex (instrument, kTuningLabel)
    local initial = readParam (instrument, tuningParam)
    say (string.format ("%s is control input %d, %.6f (%.3f Hz)", kTuningLabel, tuningParam, initial,
                        tuningFromNormalised (initial)))
    check (math.abs (initial - normalisedTuning (kDefaultTuning)) < kValueTolerance,
           "the default of " .. kTuningLabel .. " is not " .. kDefaultTuning .. " Hz")

    render (wavDir, "default", seconds)

    check (ARDOUR.LuaAPI.set_processor_param (instrument, tuningParam, normalisedTuning (tuning)),
           "set_processor_param refused " .. kTuningLabel)
    local changed = readParam (instrument, tuningParam)
    say (string.format ("%s set to %.6f (%.3f Hz)", kTuningLabel, changed, tuningFromNormalised (changed)))
    check (math.abs (changed - normalisedTuning (tuning)) < kValueTolerance, kTuningLabel .. " did not take the value")

    render (wavDir, "changed", seconds)

    check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
    say ("saved " .. dir .. "/" .. name .. ".ardour")
    close_session ()
end

local function restore ()
    local dir, name, wavDir = arg[2], arg[3], arg[4]
    local tuning, seconds = numberArg (5, "tuneA"), numberArg (6, "length")

    say ("loading session " .. dir)
    check (load_session (dir, name) ~= nil, "could not load the session in " .. dir)
    local route, instrument = openTrack ()
    local generator = findGenerator (route)
    check (generator ~= nil, "the note generator did not come back")
    checkChain (route, instrument, generator)

    local tuningParam = controlInputIndex (instrument, kTuningLabel)
    local restored = readParam (instrument, tuningParam)
    say (string.format ("%s restored as %.6f (%.3f Hz)", kTuningLabel, restored, tuningFromNormalised (restored)))
    check (math.abs (restored - normalisedTuning (tuning)) < kValueTolerance,
           kTuningLabel .. " came back as " .. tuningFromNormalised (restored) .. " Hz, not " .. tuning .. " Hz")

    render (wavDir, "restored", seconds)
    close_session ()
end

local modes = { create = create, restore = restore }
check (modes[arg[1]] ~= nil, "first argument must be create or restore, not " .. tostring (arg[1]))
modes[arg[1]] ()
say ("done")
