-- One cycle of the soak in Ardour, headless: cycle 0 makes the session with the plugin on
-- a MIDI track; any other loads it, gives the plugin a preset and random parameter values
-- (out of range too), plays notes sent to its track, exports the session and saves it.
-- One process a cycle: Ardour 7.3's luasession crashes starting its engine again after a
-- close_session (in Graph::reset_thread_list). From the environment: SOAK_SESSION
-- (folder), SOAK_CYCLE, SOAK_PRESETS (labels, one a line), SOAK_WAV_PRESET (the export
-- preset's id).
local folder = os.getenv("SOAK_SESSION")
local cycle = tonumber(os.getenv("SOAK_CYCLE"))
local presets = {}
for label in os.getenv("SOAK_PRESETS"):gmatch("[^\n]+") do presets[#presets + 1] = label end
local RUN_SAMPLES = 8820   -- the engine plays the notes this long before the export
local EXPORT_SAMPLES = 22050
local PARAMETER_CHANGES = 12
math.randomseed(20240 + cycle)

AudioEngine:set_backend("None (Dummy)", "", "")
if cycle == 0 then
  local s = create_session(folder, "soak", 44100)
  assert(s, "no session made in " .. folder)
  local info = ARDOUR.LuaAPI.new_plugin_info("urn:brplayer:brsynth", ARDOUR.PluginType.LV2)
  assert(not info:isnil(), "Ardour does not find brsynth.lv2")
  local made = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
      ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "brsynth",
      ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  assert(made:size() == 1, "no MIDI track")
  s:save_state("", false, false, false, false, false)
  close_session()
  return
end

local parser = ARDOUR.RawMidiParser()
local function send(track, bytes)
  for _, b in ipairs(bytes) do
    if parser:process_byte(b) then
      track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end

local function waitSamples(count)
  local target = AudioEngine:processed_samples() + count
  local give_up = os.time() + 60
  while AudioEngine:processed_samples() < target and os.time() < give_up do sleep(0.01) end
  assert(AudioEngine:processed_samples() >= target, "the engine did not run the plugin")
end

do
  local s = load_session(folder, "soak")
  assert(s, "cycle " .. cycle .. ": the session does not load")
  local proc, track
  for route in s:get_routes():iter() do
    if not route:nth_plugin(0):isnil() then
      proc = route:nth_plugin(0)
      track = route:to_track():to_midi_track()
    end
  end
  assert(proc, "cycle " .. cycle .. ": no plugin in the session")
  local plugin = proc:to_insert():plugin(0)
  local label = presets[(cycle - 1) % #presets + 1]
  local preset = plugin:preset_by_label(label)
  assert(preset, "no preset " .. label)
  assert(plugin:load_preset(preset), "the preset " .. label .. " did not load")
  local controls = 0
  for i = 0, plugin:parameter_count() - 1 do
    if plugin:parameter_is_control(i) then controls = controls + 1 end
  end
  for _ = 1, PARAMETER_CHANGES do
    local values = {-50, 0, 37, 100, 250, 1e9, math.random(0, 100)}
    ARDOUR.LuaAPI.set_processor_param(proc, math.random(0, controls - 1), values[math.random(#values)])
  end
  local notes = {36 + cycle % 24, 48 + cycle % 12, 60 + cycle % 7}
  for _, n in ipairs(notes) do send(track, {0x90, n, 100}) end
  waitSamples(RUN_SAMPLES)
  local export = s:simple_export()
  export:set_name("cycle" .. cycle)
  export:set_folder(folder .. "/export")
  export:set_range(0, EXPORT_SAMPLES)
  assert(export:set_preset(os.getenv("SOAK_WAV_PRESET")), "no WAV export preset")
  assert(export:check_outputs(), "cycle " .. cycle .. ": nothing to export")
  assert(export:run_export(), "cycle " .. cycle .. ": the export failed")
  for _, n in ipairs(notes) do send(track, {0x80, n, 0}) end
  waitSamples(RUN_SAMPLES)
  s:save_state("", false, false, false, false, false)
  close_session()
  print(string.format("CYCLE %d %s", cycle, label))
end
