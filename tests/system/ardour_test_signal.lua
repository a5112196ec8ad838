-- A test signal for Ardour's headless sessions: while the transport rolls, each sample is
-- noise from a hash of its position on the timeline, so an export of any range plays
-- exactly what `wav_tool hash-noise` writes (see there); silence while stopped.
ardour {
	["type"] = "dsp",
	name = "Korvanes test signal",
	category = "Utility",
	license = "MIT",
	description = [[Hash noise keyed to the timeline position, for the system test.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local function value (t)
	if (t // 6000) % 4 == 3 then
		return 0.0
	end
	local h = (t * 2654435761) & 0xFFFFFFFF
	h = h ~ (h >> 16)
	h = (h * 2246822519) & 0xFFFFFFFF
	h = h ~ (h >> 13)
	return ((h & 0xFFFF) / 65536.0 - 0.5) * 0.25
end

function dsp_run (ins, outs, n_samples)
	local left = outs[1]:array ()
	local right = outs[2]:array ()
	if not Session:transport_rolling () then
		for i = 1, n_samples do
			left[i] = 0.0
			right[i] = 0.0
		end
		return
	end
	local start = Session:transport_sample ()
	for i = 1, n_samples do
		local t = start + i - 1
		left[i] = value (t)
		right[i] = value (t + 7919)
	end
end
