-- Loads the session again and prints the plugin's control parameters as Ardour restored
-- them, each as LABEL=VALUE on a line of its own.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(os.getenv("BRSYNTH_SESSION"), "brsynth")
assert(s, "the session does not load")
for route in s:get_routes():iter() do
  local proc = route:nth_plugin(0)
  if not proc:isnil() then
    local plugin = proc:to_insert():plugin(0)
    -- The processor's parameters count the plugin's control ports, outputs too.
    local which = 0
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_is_control(i) then
        if plugin:parameter_is_input(i) then
          local value = ARDOUR.LuaAPI.get_processor_param(proc, which, true)
          print(string.format("PARAM %s=%d", plugin:parameter_label(i), math.floor(value + 0.5)))
        end
        which = which + 1
      end
    end
  end
end
close_session()
