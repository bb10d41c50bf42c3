-- Session script for Ardour's session tool (ardour7-lua): builds a session that
-- plays one note through the Tavlo instrument, and renders it to WAV.
--
--   create <session dir> <name> <note> <on s> <off s>
--       new 48 kHz session: a MIDI track with Tavlo, the note generator before it;
--       checks "Tuning A" reads its default, saves, closes.
--   render <session dir> <name> <wav dir> <wav name> <length s> <expected tuneA Hz> [<new tuneA Hz>]
--       loads the session, checks "Tuning A" reads <expected>; with <new>, sets it,
--       reads it back and saves; then exports 0..<length> of the master bus.
--
-- Each run ends with the line "done". A failed check raises a Lua error, which
-- makes the tool exit with status 1. Output is flushed before each call into
-- Ardour, so a crash leaves the story so far.
--
-- Ardour 7.3's export corrupts its heap now and then (in an empty session too),
-- which shows as a crash when the session is torn down afterwards. A render run
-- therefore exports once, as its last step, then stops the engine and exits
-- without tearing the session down. The create run, which exports nothing,
-- closes the session properly, so the plug-in's own teardown is still exercised.

local kSampleRate = 48000
local kTrackName = "Tavlo"
local kGeneratorName = "Tavlo Test Note"
local kTuningLabel = "Tuning A"
-- The plug-in's range for "Tuning A": VST3 hosts see it normalised to 0..1, linearly.
local kTuningMin, kTuningMax = 415.0, 466.0
local kDefaultTuning = 440.0
-- Ardour keeps VST3 values as 32-bit floats.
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
    -- A second result carries the out-argument's reference; only the value counts.
    local value = ARDOUR.LuaAPI.get_processor_param (processor, which, true)
    return value
end

local function checkTuning (instrument, which, hz, when)
    local value = readParam (instrument, which)
    say (string.format ("%s %s: %.6f (%.3f Hz)", kTuningLabel, when, value, tuningFromNormalised (value)))
    check (math.abs (value - normalisedTuning (hz)) < kValueTolerance,
           string.format ("%s %s is %.3f Hz, expected %.3f Hz", kTuningLabel, when, tuningFromNormalised (value), hz))
end

-- Position of the first processor of the route's chain whose name is given.
local function chainIndex (route, name)
    local i = 0
    while true do
        local p = route:nth_processor (i)
        if p:isnil () then
            return nil
        end
        if p:display_name () == name then
            return i
        end
        i = i + 1
    end
end

local function openTrack ()
    local route = Session:route_by_name (kTrackName)
    check (not route:isnil (), "no route named " .. kTrackName)
    local instrument = route:the_instrument ()
    check (not instrument:isnil (), "route " .. kTrackName .. " has no instrument")
    check (instrument:display_name () == "Tavlo", "the instrument is " .. instrument:display_name ())
    local generatorAt, instrumentAt = chainIndex (route, kGeneratorName), chainIndex (route, "Tavlo")
    check (generatorAt ~= nil, "no '" .. kGeneratorName .. "' on route " .. kTrackName)
    check (generatorAt < instrumentAt, "the note generator comes after the instrument")
    return route, instrument
end

local function save ()
    check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
    say ("saved " .. Session:path () .. Session:name () .. ".ardour")
end

local function create ()
    local dir, name = arg[2], arg[3]
    local note, onAt, offAt = numberArg (4, "note"), numberArg (5, "on"), numberArg (6, "off")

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
    -- Handed nothing, new_midi_track crashes Ardour 7.3.
    check (info ~= nil, "Tavlo is not in Ardour's plug-in list (scan cache missing or stale)")
    say ("found " .. info.name .. " (" .. info.unique_id .. ") at " .. info.path)

    local tracks = Session:new_midi_track (
        ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
        true, info, nil, nil, 1, kTrackName, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
        false, -- input_auto_connect: the generator alone plays
        false)
    check (tracks:size () == 1, "new_midi_track made " .. tracks:size () .. " tracks")
    local route = Session:route_by_name (kTrackName)
    check (not route:isnil (), "no route named " .. kTrackName)

    local generator = ARDOUR.LuaAPI.new_luaproc (Session, kGeneratorName)
    check (not generator:isnil (), "no Lua DSP script named '" .. kGeneratorName .. "' in the scripts folder")
    -- Index 0: the top of the chain, ahead of the instrument.
    check (route:add_processor_by_index (generator, 0, nil, true) == 0, "could not add the note generator")
    for which, value in ipairs ({ note, 100, onAt, offAt }) do
        check (ARDOUR.LuaAPI.set_processor_param (generator, which - 1, value), "generator parameter " .. which)
    end

    local _, instrument = openTrack ()
    checkTuning (instrument, controlInputIndex (instrument, kTuningLabel), kDefaultTuning, "by default")
    save ()
    close_session ()
    say ("done")
end

local function render ()
    local dir, name, wavDir, wavName = arg[2], arg[3], arg[4], arg[5]
    local seconds, expected = numberArg (6, "length"), numberArg (7, "expected tuneA")
    local newTuning = arg[8] and numberArg (8, "new tuneA")

    say ("loading session " .. dir)
    check (load_session (dir, name) ~= nil, "could not load the session in " .. dir)
    local route, instrument = openTrack ()
    local tuningParam = controlInputIndex (instrument, kTuningLabel)
    checkTuning (instrument, tuningParam, expected, "as loaded")

    if newTuning then
        check (ARDOUR.LuaAPI.set_processor_param (instrument, tuningParam, normalisedTuning (newTuning)),
               "set_processor_param refused " .. kTuningLabel)
        checkTuning (instrument, tuningParam, newTuning, "as set")
        save ()
    end

    -- TAVLO_ARDOUR_IDLE=<s>: let the engine run idle first, as a user would.
    local idle = tonumber (os.getenv ("TAVLO_ARDOUR_IDLE") or "")
    if idle and idle > 0 then
        say ("idle for " .. idle .. " s")
        sleep (idle)
    end

    local file = wavDir .. "/" .. wavName .. ".wav"
    os.remove (file)
    local export = Session:simple_export ()
    export:set_name (wavName)
    export:set_folder (wavDir)
    export:set_range (0, math.floor (seconds * kSampleRate + 0.5))
    check (export:set_preset (kPresetId), "export preset " .. kPresetId .. " not found")
    check (export:check_outputs (), "the master bus has no outputs to export")
    say ("rendering " .. file)
    check (export:run_export (), "the export of " .. wavName .. " failed")
    local f = io.open (file, "rb")
    check (f ~= nil, "the export reported success but wrote no " .. file)
    f:close ()
    say ("rendered " .. file)

    -- See the top of the file: no session teardown after an export. The
    -- instrument goes first, so its own threads end before the process does.
    check (route:remove_processor (instrument, nil, true) == 0, "could not remove the instrument")
    instrument, route = nil, nil
    collectgarbage ()
    AudioEngine:stop (false)
    say ("done")
    os.exit (0)
end

local modes = { create = create, render = render }
check (modes[arg[1]] ~= nil, "first argument must be create or render, not " .. tostring (arg[1]))
modes[arg[1]] ()
