extends Node
# The main job played by a game's script in the engine: the content's identity, the hub
# (welcome, avatars, chat, leave), the expedition (25 chunks streamed and meshed, a predicted
# walk among moving entities, voice both ways, leave), a transcript per phase and a closing
# table; then the terrain drawn by the engine's renderer, its 25 chunk meshes under a light and
# a camera, saved as a PNG at args.picture. args.short shortens the phases. Ready chunks wait in
# a queue, and each frame meshes as many as fit in MESH_BUDGET_US of the library's share, as a
# game's script should.

const MIC_RATE := 48000.0
const MIC_TONE := 440.0
const ANSWER_BOUND := 5.0
const LOAD_BOUND := 15.0
const JUMP_METRES := 0.01
# The library's share of a frame that meshing may fill: well inside the 2 ms a game can give a
# library of its 16.7 ms frame.
const MESH_BUDGET_US := 1500

var args: Dictionary
var hub_seconds := 3.0
var walk_seconds := 8.0
var voice_seconds := 2.0

var phase_name := ""
var phase_start := 0
var phases: Array = []
var frame_us := 0  # the library's share of the frame going on
var shares_ms: Array[float] = []
var worst_share_ms := -1.0
var worst_phase := ""
var longest_us := 0  # the longest library call of the frame going on, and its method
var longest_call := ""
var worst_call := ""
var frame_switches := Vector2i()  # the engine thread's switches away inside the frame's calls
var worst_switches := Vector2i()
var all_switches := Vector2i()
var hub_frames := 0
var exp_frames := 0
var corrections := 0
var mesh_ms: Array[float] = []
# Ready chunks not yet meshed, oldest first, and the cost of the last few meshes: the next one
# is expected to cost as much as the slowest of them.
var mesh_queue: Array[Vector2i] = []
var recent_mesh_us: Array[int] = [0, 0, 0, 0, 0, 0, 0, 0]
var meshed_last_frame := 0
var meshed_last_ms := 0.0
var mesh_frames := 0
var most_meshed := 0
var meshes: Array[ArrayMesh] = []
var chunks_total := 0
var chunk_rings := ""
var chunk_list: Array[Vector2i] = []
var speaker := -1
var speaker_events := 0
var position_reply := ""
var chat_echo := false
var closed_events := 0
var own_id := -1
var welcome := false
var xp: Object
var prediction_error_cm := -1.0
var speaking_frames := 0
var voiced_pulls := 0
var pulls := 0
var mic_level := 0.0
var rtt := 0.0
var cached_before := 0
var cached_after := 0


func cache_files() -> int:
	var n := 0
	for f in DirAccess.get_files_at(args.cache):
		n += 1 if f.ends_with(".vkc") else 0
	return n


func now_s() -> float:
	return (Time.get_ticks_usec() - phase_start) / 1e6


func begin_phase(name: String) -> void:
	phase_name = name
	phase_start = Time.get_ticks_usec()
	print("\n== ", name)


func end_phase() -> void:
	phases.append([phase_name, now_s()])


func say(text: String) -> void:
	print("  ", text)


func at(text: String) -> void:
	print("  %.2f s  %s" % [now_s(), text])


# How often the engine thread has left its core so far: x when it waited (voluntary), y when
# the system took the core for another thread (involuntary). Zero where the kernel has no count.
func thread_switches() -> Vector2i:
	var f := FileAccess.open("/proc/thread-self/status", FileAccess.READ)
	var n := Vector2i()
	if f == null:
		return n
	while not f.eof_reached():
		var line := f.get_line()
		if line.begins_with("voluntary_ctxt_switches:"):
			n.x = int(line.get_slice(":", 1))
		elif line.begins_with("nonvoluntary_ctxt_switches:"):
			n.y = int(line.get_slice(":", 1))
	return n


# Every library call goes through here: the Variant call a game's untyped script makes, timed.
func lib(o: Object, method: StringName, a: Array = []) -> Variant:
	var switches := thread_switches()
	var t := Time.get_ticks_usec()
	var r = o.callv(method, a)
	var took := Time.get_ticks_usec() - t
	frame_switches += thread_switches() - switches
	frame_us += took
	if took > longest_us:
		longest_us = took
		longest_call = "%s.%s" % [o.get_class(), method]
	return r


func end_frame() -> void:
	shares_ms.append(frame_us / 1000.0)
	if shares_ms[-1] >= worst_share_ms:
		worst_share_ms = shares_ms[-1]
		worst_phase = phase_name
		worst_call = "%s %.2f ms" % [longest_call, longest_us / 1000.0]
		worst_switches = frame_switches
	all_switches += frame_switches
	longest_us = 0
	frame_switches = Vector2i()
	frame_us = 0
	await get_tree().process_frame


func brief(v: Variant, depth: int = 0) -> String:
	match typeof(v):
		TYPE_NIL:
			return "null"
		TYPE_FLOAT:
			return String.num(v, 2)
		TYPE_STRING:
			var s: String = v
			if s.length() == 36 and s[8] == "-" and s[13] == "-":
				return "\"%s…\"" % s.substr(0, 8)
			if s.length() > 40:
				return "\"%s…\"" % s.substr(0, 37)
			return "\"%s\"" % s
		TYPE_VECTOR2:
			return "(%.1f, %.1f)" % [v.x, v.y]
		TYPE_VECTOR3:
			return "(%.1f, %.1f, %.1f)" % [v.x, v.y, v.z]
		TYPE_ARRAY:
			var a: Array = v
			if a.is_empty():
				return "[]"
			if a.size() > 3 or depth > 0:
				return "[%d items]" % a.size()
			return "[" + ", ".join(a.map(func(x): return brief(x, depth + 1))) + "]"
		TYPE_DICTIONARY:
			if depth > 1:
				return "{…}"
			var parts: Array[String] = []
			for k in v:
				if k == "type":
					continue
				if parts.size() == 7:
					parts.append("…")
					break
				parts.append("%s: %s" % [k, brief(v[k], depth + 1)])
			return "{" + ", ".join(parts) + "}"
		TYPE_OBJECT:
			return "<%s>" % v.get_class() if v != null else "null"
	return str(v)


func event_line(e: Dictionary) -> void:
	var shown := e
	if e.get("type") == "welcome":
		shown = {}
		for k in ["shard", "crew_name", "net_id", "tick_hz", "origin_x", "origin_z", "radius", "chunks_total"]:
			if e.has(k):
				shown[k] = e[k]
	at("%s %s" % [e.get("type"), brief(shown)])


func run(a: Dictionary) -> int:
	args = a
	Engine.max_fps = 60
	if args.get("short", "0") == "1":
		hub_seconds = 1.5
		walk_seconds = 3.0
		voice_seconds = 1.5
	var ok := content_phase()
	ok = ok and await hub_phase()
	ok = ok and await expedition_phase()
	var picture := await render_terrain()
	table(picture)
	print("\nsession complete" if ok else "\nsession incomplete")
	return 0 if ok else 1


func content_phase() -> bool:
	begin_phase("content")
	var v: Dictionary = lib(VesContent.new(), "versions")
	say("VesContent.versions(): client %s, protocol %d, content %d (%s, season %d), hash %s…, worldgen %d, sim %d"
			% [v.client, v.protocol, v.content_version, v.season_name, v.season, v.content_hash.substr(0, 16),
			v.worldgen, v.sim])
	end_phase()
	return String(v.get("content_hash", "")).length() == 64


func hub_phase() -> bool:
	begin_phase("hub")
	var hub := VesHub.new()
	add_child(hub)
	var started: bool = lib(hub, "start", [args.hub, args.pin, args.hub_ticket])
	say("start(\"%s\", pin %s…, \"%s\") = %s" % [args.hub, args.pin.substr(0, 12), args.hub_ticket, started])
	if not started:
		say("last_error() = \"%s\"" % lib(hub, "last_error"))
		return false
	var frames := int(hub_seconds * 60.0)
	var hub_welcome := false
	var chat_at := -1
	var my_id := -1
	var echo := false
	var other_mid = null
	var other_moved := 0.0
	var f := 0
	while f < frames or not hub_welcome:
		if not hub_welcome and now_s() > ANSWER_BOUND:
			say("no welcome from the hub")
			return false
		var t := f / 60.0
		var mx := 0.7 * sin(t * 1.5)
		var mz := 0.7 * cos(t * 1.5)
		lib(hub, "set_input", [mx, mz, atan2(mx, mz), false])
		lib(hub, "process", [get_process_delta_time()])
		for e in lib(hub, "poll"):
			event_line(e)
			match e.get("type"):
				"welcome":
					hub_welcome = true
					my_id = e.net_id
					chat_at = f + 20
				"notice":
					var text: String = e.get("text", "")
					if text.begins_with("sefer bileti: "):
						args["ticket_from_hub"] = text.substr("sefer bileti: ".length())
				"chat":
					echo = echo or (e.get("text") == "Selam Ayla!" and e.get("name") == "Gezgin")
		if f == chat_at:
			lib(hub, "chat", ["genel", "Selam Ayla!"])
			at("chat(\"genel\", \"Selam Ayla!\")")
		if f == frames / 2 or f + 1 == frames:
			for av in lib(hub, "avatars"):
				if av.id == my_id:
					continue
				if f == frames / 2:
					other_mid = av.pos
				elif other_mid != null:
					other_moved = Vector2(av.pos.x - other_mid.x, av.pos.z - other_mid.z).length()
		await end_frame()
		hub_frames += 1
		f += 1
	say("avatars():")
	for av in lib(hub, "avatars"):
		print("    ", brief(av), "  ← this player, predicted" if av.id == my_id else "")
	say("local_position() = %s, my_net_id() = %d, the other avatar walked %.1f m in the second half"
			% [brief(lib(hub, "local_position")), lib(hub, "my_net_id"), other_moved])
	lib(hub, "leave")
	say("leave(); is_online() = %s" % lib(hub, "is_online"))
	hub.queue_free()
	end_phase()
	if args.get("ticket_from_hub", "") == "":
		say("the hub handed out no expedition ticket")
	return echo and args.get("ticket_from_hub", "") != ""


func on_event(e: Dictionary) -> void:
	match e.get("type"):
		"chunk_ready":
			# Meshed after the poll, within the frame's budget; reported per frame, grouped.
			mesh_queue.push_back(Vector2i(e.cx, e.cz))
			chunk_list.append(Vector2i(e.cx, e.cz))
			return
		"welcome":
			welcome = true
			chunks_total = e.chunks_total
			own_id = e.net_id
		"voice_speaker":
			speaker_events += 1
			if speaker < 0:
				speaker = e.net_id
		"chat":
			var text: String = e.get("text", "")
			if e.get("name") == "sunucu" and text.begins_with("konum "):
				position_reply = text
			chat_echo = chat_echo or text == "Merhaba ekip!"
		"closed":
			closed_events += 1
	event_line(e)


func xp_frame(mx: float, mz: float, buttons: int) -> void:
	lib(xp, "set_input", [mx, mz, atan2(mx, mz), buttons, 0, 1])
	lib(xp, "process", [get_process_delta_time()])
	var before: Vector3 = lib(xp, "local_position")
	var events: Array = lib(xp, "poll")
	var after: Vector3 = lib(xp, "local_position")
	if lib(xp, "has_local") and Vector2(after.x - before.x, after.z - before.z).length() > JUMP_METRES \
			and absf(before.x) + absf(before.z) > 0.0:
		corrections += 1
	for e in events:
		on_event(e)
	mesh_waiting()


# Meshes waiting chunks while the library's share of this frame leaves room for the next one;
# the first of a frame whatever the frame has spent, so that the queue drains.
func mesh_waiting() -> void:
	meshed_last_frame = 0
	meshed_last_ms = 0.0
	while not mesh_queue.is_empty():
		if meshed_last_frame > 0 and frame_us + recent_mesh_us.max() > MESH_BUDGET_US:
			break
		var c: Vector2i = mesh_queue.pop_front()
		var t := Time.get_ticks_usec()
		var mesh = lib(xp, "chunk_mesh", [c.x, c.y, 0])
		var took := Time.get_ticks_usec() - t
		recent_mesh_us[mesh_ms.size() % recent_mesh_us.size()] = took
		mesh_ms.append(took / 1000.0)
		meshed_last_ms += took / 1000.0
		meshed_last_frame += 1
		if mesh != null:
			meshes.append(mesh)
	if meshed_last_frame > 0:
		mesh_frames += 1
		most_meshed = maxi(most_meshed, meshed_last_frame)


func expedition_phase() -> bool:
	begin_phase("expedition: start and terrain")
	cached_before = cache_files()
	xp = VesExpedition.new()
	add_child(xp)
	var ticket: String = args.get("ticket_from_hub", "")
	var started: bool = lib(xp, "start", [args.expedition, args.pin, ticket, args.cache])
	say("start(\"%s\", pin %s…, \"%s\", cache with %d packages) = %s"
			% [args.expedition, args.pin.substr(0, 12), ticket, cached_before, started])
	if not started:
		say("last_error() = \"%s\"" % lib(xp, "last_error"))
		return false
	while true:
		var before := chunk_list.size()
		xp_frame(0.0, 0.0, 0)
		exp_frames += 1
		var arrived := chunk_list.size() - before
		if arrived > 0 or meshed_last_frame > 0:
			var line := "chunk_ready ×%d; " % arrived if arrived > 0 else ""
			line += "chunk_mesh(cx, cz, 0) ×%d" % meshed_last_frame
			if meshed_last_frame > 0:
				line += " at %.2f ms each" % (meshed_last_ms / meshed_last_frame)
			at("%s, %d waiting; loaded_chunks() = %d" % [line, mesh_queue.size(), lib(xp, "loaded_chunks")])
		await end_frame()
		if welcome and chunks_total > 0 and chunk_list.size() >= chunks_total and mesh_queue.is_empty() \
				and lib(xp, "has_local"):
			break
		if now_s() > LOAD_BOUND:
			say("the terrain did not load in time")
			return false
	var origin: Vector2i = lib(xp, "chunk_at", [0.0, 0.0])
	for c in chunk_list:
		chunk_rings += str(maxi(absi(c.x - origin.x), absi(c.y - origin.y)))
	say("origin chunk %s; arrival order by ring: %s" % [origin, chunk_rings])
	var start: Vector3 = lib(xp, "local_position")
	say("height_at(local) = %.2f m, local_position() = %s, wall_chunks() = %d"
			% [lib(xp, "height_at", [start.x, start.z]), brief(start), lib(xp, "wall_chunks").size()])
	end_phase()

	begin_phase("expedition: walk")
	lib(xp, "send_chat", ["Merhaba ekip!"])
	say("send_chat(\"Merhaba ekip!\")")
	var walk_frames := int(walk_seconds * 60.0)
	var last: Vector3 = lib(xp, "local_position")
	var walked := 0.0
	var last_leg := ""
	var entity_count := 0
	for f in walk_frames:
		var share := float(f) / walk_frames
		var mx := 0.0
		var mz := 1.0
		var buttons := 0
		var leg := "north"
		if share >= 0.3 and share < 0.6:
			mx = 1.0
			mz = 0.0
			buttons = 1
			leg = "east, sprinting"
		elif share >= 0.6 and share < 0.85:
			mz = -1.0
			leg = "south"
		elif share >= 0.85:
			mx = -1.0
			mz = 0.0
			leg = "west"
		if leg != last_leg:
			at("set_input(%s, %s, …, %d, 0, 1): %s from %s" % [mx, mz, buttons, leg, brief(lib(xp, "local_position"))])
			last_leg = leg
		xp_frame(mx, mz, buttons)
		var p: Vector3 = lib(xp, "local_position")
		walked += Vector2(p.x - last.x, p.z - last.z).length()
		last = p
		if f % 3 == 0:
			var ents: Array = lib(xp, "entities")
			entity_count = maxi(entity_count, ents.size())
			if f == 0 or f + 3 >= walk_frames:
				at("entities():")
				for en in ents:
					print("    ", brief(en))
		await end_frame()
		exp_frames += 1
	for f in 30:
		xp_frame(0.0, 0.0, 0)
		await end_frame()
		exp_frames += 1
	lib(xp, "send_chat", ["/konum"])
	var asked := now_s()
	while position_reply == "" and now_s() - asked < ANSWER_BOUND:
		xp_frame(0.0, 0.0, 0)
		await end_frame()
		exp_frames += 1
	var end: Vector3 = lib(xp, "local_position")
	var server_pos := "(no answer)"
	if position_reply != "":
		var parts := position_reply.split(" ")
		var s := Vector3(float(parts[1]), float(parts[2]), float(parts[3]))
		prediction_error_cm = end.distance_to(s) * 100.0
		server_pos = "(%.2f, %.2f, %.2f)" % [s.x, s.y, s.z]
	say("walked %.1f m; local_position() = %s, the server's %s" % [walked, brief(end), server_pos])
	say("me() = %s" % brief(lib(xp, "me")))
	end_phase()

	begin_phase("expedition: voice")
	lib(xp, "voice_set_mode", [0])
	lib(xp, "voice_set_transmit", [true])
	var voice_frames := int(voice_seconds * 60.0)
	var per_frame := int(MIC_RATE / 60.0)
	var sample := 0
	say("voice_sample_rate() = %d; voice_set_transmit(true); speaker %s"
			% [lib(xp, "voice_sample_rate"), str(speaker) if speaker >= 0 else "none yet"])
	for f in voice_frames:
		var mic := PackedVector2Array()
		mic.resize(per_frame)
		for k in per_frame:
			var s := 0.3 * sin(TAU * MIC_TONE * float(sample) / MIC_RATE)
			mic[k] = Vector2(s, s)
			sample += 1
		lib(xp, "voice_push_capture", [mic, MIC_RATE])
		xp_frame(0.0, 0.0, 0)
		if speaker >= 0:
			var heard: PackedVector2Array = lib(xp, "voice_pull", [speaker, per_frame])
			pulls += 1
			for p in heard:
				if absf(p.x) > 1e-3:
					voiced_pulls += 1
					break
			if lib(xp, "voice_is_speaking", [speaker]):
				speaking_frames += 1
		mic_level = maxf(mic_level, lib(xp, "voice_mic_level"))
		await end_frame()
		exp_frames += 1
	say("voice_is_transmitting() = %s, voice_mic_level() up to %.2f" % [lib(xp, "voice_is_transmitting"), mic_level])
	for s in lib(xp, "voice_speakers"):
		say("voice_speakers(): %s" % brief(s))
	lib(xp, "voice_set_transmit", [false])
	rtt = lib(xp, "rtt_ms")
	say("rtt_ms() = %.2f, server_tick() = %.1f, debug_info() = %s"
			% [rtt, lib(xp, "server_tick"), brief(lib(xp, "debug_info"))])
	end_phase()

	begin_phase("expedition: leave")
	lib(xp, "leave")
	var closed_before := closed_events
	for f in 10:
		xp_frame(0.0, 0.0, 0)
		await end_frame()
		exp_frames += 1
	say("leave(); is_online() = %s, %d closed events in 10 frames, loaded_chunks() still %d"
			% [lib(xp, "is_online"), closed_events - closed_before, lib(xp, "loaded_chunks")])
	xp.queue_free()
	xp = null
	cached_after = cache_files()
	end_phase()
	return position_reply != "" and chat_echo


# The 25 meshes in a lit scene seen from above one corner; the viewport's picture after a few
# frames. Returns the table's note on it.
func render_terrain() -> String:
	var path: String = args.get("picture", "")
	if path == "" or meshes.is_empty():
		return "not written: no picture asked for or no mesh"
	var world := Node3D.new()
	add_child(world)
	var material := StandardMaterial3D.new()
	material.vertex_color_use_as_albedo = true
	material.roughness = 0.9
	var box := AABB()
	for i in meshes.size():
		var mi := MeshInstance3D.new()
		mi.mesh = meshes[i]
		mi.material_override = material
		world.add_child(mi)
		box = meshes[i].get_aabb() if i == 0 else box.merge(meshes[i].get_aabb())
	var env := WorldEnvironment.new()
	env.environment = Environment.new()
	env.environment.background_mode = Environment.BG_COLOR
	env.environment.background_color = Color(0.55, 0.62, 0.7)
	env.environment.ambient_light_source = Environment.AMBIENT_SOURCE_COLOR
	env.environment.ambient_light_color = Color(0.45, 0.45, 0.5)
	world.add_child(env)
	var sun := DirectionalLight3D.new()
	sun.rotation_degrees = Vector3(-50.0, 35.0, 0.0)
	sun.light_energy = 1.2
	world.add_child(sun)
	var camera := Camera3D.new()
	var centre := box.get_center()
	var span := maxf(box.size.x, box.size.z)
	world.add_child(camera)
	camera.far = span * 4.0
	camera.position = centre + Vector3(0.0, span * 0.7, span * 0.75)
	camera.look_at(centre, Vector3.UP)
	camera.current = true
	for i in 8:
		await get_tree().process_frame
	await RenderingServer.frame_post_draw
	var image := get_viewport().get_texture().get_image()
	var err := image.save_png(path)
	world.queue_free()
	if err != OK:
		return "not written: save_png gave error %d" % err
	return "%s (%d x %d, %d chunk meshes)" % [args.get("picture_shown", path), image.get_width(), image.get_height(), meshes.size()]


func median(v: Array[float]) -> float:
	if v.is_empty():
		return 0.0
	var s := v.duplicate()
	s.sort()
	var n := s.size()
	return s[n / 2] if n % 2 == 1 else (s[n / 2 - 1] + s[n / 2]) / 2.0


func worst(v: Array[float]) -> float:
	return v.max() if not v.is_empty() else 0.0


func row(name: String, value: String) -> void:
	print("  ", name.rpad(30), value)


# The library's side of the closing table; the servers' counts follow it from the runner.
func table(picture: String) -> void:
	print("\n== table")
	row("frames", "%d (hub %d, expedition %d)" % [shares_ms.size(), hub_frames, exp_frames])
	row("prediction corrections", "%d visible jumps; at rest %s from the server's position (snapshots carry whole centimetres)"
			% [corrections, ("%.2f cm" % prediction_error_cm) if prediction_error_cm >= 0.0 else "?"])
	var downloaded := maxi(cached_after - cached_before, 0)
	row("chunks", "%d of %d loaded, %d meshed, %d from the cache, %d downloaded"
			% [chunk_list.size(), chunks_total, meshes.size(), maxi(chunk_list.size() - downloaded, 0), downloaded])
	row("time per mesh", "median %.2f ms, worst %.2f ms" % [median(mesh_ms), worst(mesh_ms)])
	row("meshing per frame", "%d chunks over %d frames, at most %d in one (budget %.1f ms of the library's share)"
			% [mesh_ms.size(), mesh_frames, most_meshed, MESH_BUDGET_US / 1000.0])
	row("voice", "speaking in %d of %d frames, voiced pulls %d, %d speaker events" % [speaking_frames, pulls, voiced_pulls, speaker_events])
	row("round trip", ("%.2f ms" % rtt) if rtt > 0.0 else "under 1 ms (the clock pings count whole milliseconds)")
	row("library share of a frame", "median %.3f ms, worst %.2f ms (of 16.7 ms) in %s, its longest call %s"
			% [median(shares_ms), worst(shares_ms), worst_phase, worst_call])
	row("  its calls left the core", "%d times waiting, %d times taken by the system (all calls of the session: %d and %d)"
			% [worst_switches.x, worst_switches.y, all_switches.x, all_switches.y])
	var ph: Array[String] = []
	for p in phases:
		ph.append("%s %.2f s" % [p[0], p[1]])
	row("phases", ", ".join(ph))
	row("picture", picture)
