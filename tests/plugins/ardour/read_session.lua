-- Loads the session again and prints the plugin's 112 parameters as Ardour restored them.
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(os.getenv("BRSYNTH_SESSION"), "brsynth")
assert(s, "the session does not load")
for route in s:get_routes():iter() do
  local proc = route:nth_plugin(0)
  if not proc:isnil() then
    local bytes = {}
    for i = 0, 111 do
      local value = ARDOUR.LuaAPI.get_processor_param(proc, i, true)
      bytes[#bytes + 1] = string.format("%d", math.floor(value + 0.5))
    end
    print("BYTES " .. table.concat(bytes, " "))
  end
end
close_session()
