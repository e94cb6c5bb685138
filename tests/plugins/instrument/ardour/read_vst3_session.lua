-- Loads the session again and prints the plugin's parameters as Ardour restored them.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(os.getenv("BRSYNTH_SESSION"), "brsynth")
assert(s, "the session does not load")
for route in s:get_routes():iter() do
  local proc = route:nth_plugin(0)
  if not proc:isnil() then
    local plugin = proc:to_insert():plugin(0)
    local values = {}
    for i = 0, plugin:parameter_count() - 1 do
      if plugin:parameter_label(i) ~= "hidden" then
        local value = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
        values[#values + 1] = string.format("%d", math.floor(value + 0.5))
      end
    end
    print("VALUES " .. table.concat(values, " "))
  end
end
close_session()
