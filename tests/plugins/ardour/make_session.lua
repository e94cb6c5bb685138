-- Creates a session on the dummy backend with a MIDI track playing brsynth.lv2, loads a
-- preset into it and saves the session. Arguments come from the environment:
-- BRSYNTH_SESSION (folder), BRSYNTH_PRESET (the preset's label).
local folder = os.getenv("BRSYNTH_SESSION")
local preset = os.getenv("BRSYNTH_PRESET")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(folder, "brsynth", 44100)
assert(s, "no session made in " .. folder)
local info = ARDOUR.LuaAPI.new_plugin_info("urn:brplayer:brsynth", ARDOUR.PluginType.LV2)
assert(not info:isnil(), "Ardour does not find brsynth.lv2")
local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "brsynth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no MIDI track")
for track in tracks:iter() do
  local plugin = track:nth_plugin(0):to_insert():plugin(0)
  local found = plugin:preset_by_label(preset)
  assert(found, "no preset " .. preset)
  assert(plugin:load_preset(found), "the preset did not load")
  print("LATENCY " .. track:nth_plugin(0):signal_latency())
end
-- The engine runs the plugin a second of samples, as a session that is played does,
-- before saving: counted in the samples it processed, looked at until a minute passed.
local RUN_SAMPLES = 44100
local target = AudioEngine:processed_samples() + RUN_SAMPLES
local give_up = os.time() + 60
while AudioEngine:processed_samples() < target and os.time() < give_up do
  sleep(0.01)
end
assert(AudioEngine:processed_samples() >= target, "the engine did not run the plugin")
s:save_state("", false, false, false, false, false)
close_session()
