-- Creates a session on the dummy backend with a MIDI track playing the instrument's VST3,
-- sets its parameters to a pattern (parameter k of the plugin's own to (7 k + 3) mod 101, the
-- seed switch on, the seed 4242) and saves it. BRSYNTH_SESSION names the folder.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(os.getenv("BRSYNTH_SESSION"), "brsynth", 44100)
assert(s, "no session made")
local info = ARDOUR.LuaAPI.new_plugin_info("2046504473616C637953726200000000", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "Ardour does not find the VST3")
local tracks = s:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "brsynth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
assert(tracks:size() == 1, "no MIDI track")
for track in tracks:iter() do
  local proc = track:nth_plugin(0)
  local plugin = proc:to_insert():plugin(0)
  -- The framework's own parameters come first, hidden.
  local k = 0
  for i = 0, plugin:parameter_count() - 1 do
    local label = plugin:parameter_label(i)
    if label == "Seeded random details" then
      ARDOUR.LuaAPI.set_processor_param(proc, i, 1)
    elseif label == "Seed" then
      ARDOUR.LuaAPI.set_processor_param(proc, i, 4242)
    elseif label ~= "hidden" then
      ARDOUR.LuaAPI.set_processor_param(proc, i, (7 * k + 3) % 101)
      k = k + 1
    end
  end
  print("SET " .. k)
  print("LATENCY " .. proc:signal_latency())
end
-- The values reach the plugin's processor, which the state is read from, in the engine's
-- next cycles: wait until it has run a few.
local target = AudioEngine:processed_samples() + 8192
local give_up = os.time() + 60
while AudioEngine:processed_samples() < target and os.time() < give_up do sleep(0.01) end
assert(AudioEngine:processed_samples() >= target, "the engine did not run the plugin")
s:save_state("", false, false, false, false, false)
close_session()
