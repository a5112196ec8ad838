-- Makes an Ardour session for the system test, run by ardour7-lua with a JACK server up:
-- one stereo track whose test signal ("Korvanes test signal", in the Lua scripts folder)
-- goes through the plug-in to the master bus, a session range of KORVANES_SAMPLES, and
-- the plug-in's parameters as the environment says, with values mapped onto 0 to 1 as
-- the host sees them:
--   KORVANES_AUTOMATION  "name:SAMPLE=VALUE,SAMPLE=VALUE;name:..." stepped automation
--                        lanes, played back
--   KORVANES_SET         "name=VALUE;..." values set as a user sets them, then saved
--                        with the session (the plug-in's state)
-- Prints "session ready" last; anything else is a failure.

local function env (name)
	local value = os.getenv (name)
	assert (value ~= nil, name .. " is not set")
	return value
end

local dir, name = env ("KORVANES_SESSION_DIR"), env ("KORVANES_SESSION_NAME")
local kind, plugin = env ("KORVANES_PLUGIN_TYPE"), env ("KORVANES_PLUGIN")
local samples = math.tointeger (tonumber (env ("KORVANES_SAMPLES")))

AudioEngine:set_backend ("JACK", "", "")
-- Automation in samples, not beats: a change lands on the sample it names.
ARDOUR.config ():set_default_automation_time_domain (Temporal.TimeDomain.AudioTime)
assert (create_session (dir, name, 48000), "no session made")

local track = Session:new_audio_track (2, 2, nil, 1, "signal", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true):front ()
local signal = ARDOUR.LuaAPI.new_plugin (Session, "Korvanes test signal", ARDOUR.PluginType.Lua, "")
assert (not signal:isnil (), "the test signal script is not found")
track:add_processor_by_index (signal, 0, nil, true)
local processor = ARDOUR.LuaAPI.new_plugin (Session, plugin, ARDOUR.PluginType[kind], "")
assert (not processor:isnil (), "Ardour does not find the plug-in " .. plugin)
track:add_processor_by_index (processor, 1, nil, true)
-- Both channels straight to the master bus.
track:panner_shell ():set_bypassed (true)

local controls = processor:to_automatable ()
local function control (parameter)
	for p in controls:all_automatable_params ():iter () do
		local c = controls:automation_control (p, false)
		-- An LV2 parameter is named "property-<plug-in URI>:<name>", a VST3 one by its name.
		if not c:isnil () and (c:name () == parameter or c:name ():sub (-#parameter - 1) == ":" .. parameter) then
			return c
		end
	end
	error ("the plug-in has no parameter " .. parameter)
end

for lane in string.gmatch (os.getenv ("KORVANES_AUTOMATION") or "", "[^;]+") do
	local parameter, points = lane:match ("^([%w_]+):(.+)$")
	local list = control (parameter):alist ()
	list:set_interpolation (Evoral.InterpolationStyle.Discrete)
	for at, value in string.gmatch (points, "(%d+)=([%d.]+)") do
		list:add (Temporal.timepos_t (math.tointeger (tonumber (at))), tonumber (value), false, true)
	end
	control (parameter):set_automation_state (ARDOUR.AutoState.Play)
end

for parameter, value in string.gmatch (os.getenv ("KORVANES_SET") or "", "([%w_]+)=([%d.]+)") do
	control (parameter):set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
end
-- The engine runs: let the plug-in take the values in its blocks (about a hundred of
-- them) before its state is saved.
ARDOUR.LuaAPI.usleep (1000000)

Session:locations ():add_range (Temporal.timepos_t (0), Temporal.timepos_t (samples))
Session:save_state ("", false, false, false, false, false)
close_session ()

-- ardour-lua cannot make a session range; the range marker made above becomes it in the
-- saved session, which ardour7-export then exports.
local path = dir .. "/" .. name .. ".ardour"
local file = assert (io.open (path, "r"))
local xml = file:read ("a")
file:close ()
local fixed, count = xml:gsub ('name="range1"(.-)flags="IsRangeMarker"', 'name="session"%1flags="IsSessionRange"')
assert (count == 1, "no range marker in the saved session")
file = assert (io.open (path, "w"))
file:write (fixed)
file:close ()
print ("session ready")
