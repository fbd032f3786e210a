extends "res://checks.gd"
# The checks: the three classes used as a game's scripts use them, through typed calls (the
# engine's typed path) and untyped ones (its Variant path), against the local servers. Every
# deliberately bad call sits in a function of its own, since a failed call ends the calling
# function in a debug engine; the stage expects exactly one error line from each.

const FRAME := 1.0 / 60.0
# Vertex and index counts of a chunk mesh per level of detail: the 65 x 65 grid thinned by
# 1, 2 and 4, with the skirt round its edges.
const LOD_COUNTS := [[4485, 27648], [1221, 7680], [357, 2304]]
const CHUNK_METRES := 64.0

var args: Dictionary


func near(a: float, b: float, eps: float = 1e-3) -> bool:
	return absf(a - b) <= eps


func frame() -> void:
	await get_tree().process_frame


func run(a: Dictionary) -> int:
	args = a
	Engine.max_fps = 60
	content_checks()
	content_bad_calls()
	await hub_checks()
	await expedition_checks()
	await quit_while_online()
	print("ENGINE TESTS: %d passed, %d failed" % [passed, failed])
	return 0 if failed == 0 else 1


# --- VesContent -------------------------------------------------------------------------

func content_checks() -> void:
	var v: Dictionary = VesContent.versions()
	check(v.get("content_hash", "").length() == 64, "versions() has a 64-digit content hash")
	check(typeof(v.get("protocol")) == TYPE_INT and typeof(v.get("season_name")) == TYPE_STRING,
			"versions() types: %s" % v)
	var inst = VesContent.new()  # untyped: every call below goes the Variant way
	check(inst.versions() == v, "versions() the same through the Variant call")

	var recipes: Array = VesContent.recipes()
	check(recipes.size() > 0, "recipes() lists recipes")
	var first: Dictionary = recipes[0] if recipes.size() > 0 else {}
	check(first.has("id") and first.has("output") and first.get("inputs") is Dictionary,
			"a recipe has id, output and inputs: %s" % first)
	check(inst.recipes() == recipes, "recipes() the same through the Variant call")

	var out_id: String = first.get("output", "")
	var item: Dictionary = VesContent.item(out_id)
	check(item.get("id") == out_id and item.get("kind") != "unknown", "item(%s) is known: %s" % [out_id, item])
	check(typeof(item.get("mass_kg")) == TYPE_FLOAT and typeof(item.get("stackable")) == TYPE_BOOL,
			"item() value types")
	check(String(item.get("icon", "")).begins_with("res://"), "item() icon path: %s" % item.get("icon"))
	var unknown: Dictionary = inst.item("yok.boyle_bir_esya")
	check(unknown.get("kind") == "unknown" and unknown.get("name") == "yok.boyle_bir_esya",
			"an unknown item is named by its id: %s" % unknown)

	check(VesContent.anchor_name("kul_kulesi") == "Kül Kulesi", "anchor_name(kul_kulesi)")
	check(inst.anchor_name("yok") == "yok", "an unknown anchor keeps its id")

	var biome: Dictionary = VesContent.biome("kiyi")
	var palette: Array = biome.get("palette", [])
	check(palette.size() == 3 and palette[0] is Color, "biome(kiyi) has a palette of 3 colours")
	if palette.size() == 3:
		check(palette[0].is_equal_approx(Color("#5b6b6e")), "the palette's first colour: %s" % palette[0])
	check(typeof(biome.get("fog")) == TYPE_FLOAT, "biome() fog is a float")
	check(inst.biome("yok").is_empty(), "an unknown biome is empty")

	var ins: Dictionary = VesContent.inscription("ilk_ates")
	check(String(ins.get("text", "")).length() > 0 and String(ins.get("name", "")).length() > 0,
			"inscription(ilk_ates): %s" % ins)
	check(inst.inscription("yok").is_empty(), "an unknown inscription is empty")

	var tiers := []
	for t in 3:
		var tier: Dictionary = VesContent.lantern_tier(t)
		tiers.append(tier)
		check(tier.has("name") and typeof(tier.get("radius")) == TYPE_FLOAT, "lantern_tier(%d): %s" % [t, tier])
	check(VesContent.lantern_tier(-5) == tiers[0] and inst.lantern_tier(99) == tiers[2],
			"lantern tiers out of range are clamped")

	var r: float = VesContent.beacon_radius(4.0)
	check(r > 0.0, "beacon_radius(4) = %f" % r)
	check(VesContent.beacon_radius(0.0) == 0.0 and inst.beacon_radius(-1.0) == 0.0, "no fuel, no radius")
	check(VesContent.beacon_radius(1e12) == VesContent.beacon_radius(1e15), "the radius stops at its maximum")
	check(inst.beacon_radius(4) == r, "an int fuel converts through the Variant call")

	var crew = VesContent.balance_value("crew", "max_size")
	check(typeof(crew) == TYPE_FLOAT and crew >= 1.0, "balance_value(crew, max_size) = %s" % crew)
	check(inst.balance_value("yok", "yok") == null, "an unknown balance value is null")


# Each is called once; the stage's list of expected error texts names the one line each gives.
func bad_item():
	var x = 42
	return VesContent.item(x)


func bad_lantern_tier():
	var arg = "iki"
	return VesContent.lantern_tier(arg)


func bad_beacon_radius():
	var inst = VesContent.new()
	return inst.call("beacon_radius", "dolu")


func bad_balance_value_count():
	var inst = VesContent.new()
	return inst.call("balance_value", "crew")


func bad_versions_count():
	var inst = VesContent.new()
	return inst.call("versions", 1)


func bad_anchor_name():
	var arg = Vector2(1, 2)
	return VesContent.anchor_name(arg)


func bad_biome():
	var inst = VesContent.new()
	return inst.call("biome", null)


func bad_inscription():
	var arg = []
	return VesContent.inscription(arg)


func bad_recipes_count():
	var inst = VesContent.new()
	return inst.call("recipes", "fazla")


func content_bad_calls() -> void:
	for f in [bad_item, bad_lantern_tier, bad_beacon_radius, bad_balance_value_count, bad_versions_count,
			bad_anchor_name, bad_biome, bad_inscription, bad_recipes_count]:
		var got = f.call()
		check(got == null, "%s gives nothing back" % f.get_method())


# --- VesHub -----------------------------------------------------------------------------

func bad_hub_start(hub):
	return hub.call("start", 1, 2, 3)


func hub_checks() -> void:
	var hub := VesHub.new()
	add_child(hub)  # the engine calls _ready
	check(not hub.is_online(), "a new hub is offline")
	check(hub.last_error() == "", "a new hub has no error")
	check(not hub.start("127.0.0.1:1", "00", "x"), "a start with a malformed pin fails")
	check(hub.last_error() != "", "and says why: %s" % hub.last_error())
	check(bad_hub_start(hub) == null, "a start with ints is refused")
	var started := hub.start(args.hub, args.pin, args.hub_ticket)
	check(started, "hub start: %s" % hub.last_error())
	var welcome := false
	var ticket := ""
	var echo := false
	var avatars_seen := false
	var untyped: Variant = hub
	var f := 0
	var chat_sent := false
	# Until every answer is in and the other avatar shows in avatars() (snapshots bring it).
	while f < 600 and not (welcome and echo and ticket != "" and avatars_seen and hub.avatars().size() >= 2):
		hub.set_input(0.5, 0.5, 0.0, false)
		untyped.process(FRAME)
		for e in hub.poll():
			var ev: Dictionary = e
			match ev.get("type"):
				"welcome":
					welcome = true
					check(typeof(ev.get("net_id")) == TYPE_INT, "hub welcome carries net_id: %s" % ev)
				"notice":
					var text: String = ev.get("text", "")
					if text.begins_with("sefer bileti: "):
						ticket = text.substr("sefer bileti: ".length())
				"chat":
					echo = echo or ev.get("text") == "Selam Ayla!"
				"avatar":
					avatars_seen = true
		if welcome and not chat_sent:
			hub.chat("genel", "Selam Ayla!")
			hub.emote("selam")
			chat_sent = true
		await frame()
		f += 1
	check(welcome, "hub welcome")
	check(echo, "hub chat echoed")
	check(ticket == args.get("expedition_ticket", ticket), "the hub hands out the expedition ticket: %s" % ticket)
	check(hub.is_online() and untyped.is_online(), "the hub is online")
	check(hub.my_net_id() > 0, "my_net_id() = %d" % hub.my_net_id())
	var avatars: Array = hub.avatars()
	check(avatars.size() >= 2 and avatars[0] is Dictionary, "avatars(): %d" % avatars.size())
	check(hub.local_position() is Vector3, "local_position() is a Vector3")
	args["ticket_from_hub"] = ticket
	hub.leave()
	check(not hub.is_online(), "offline after leave()")
	var id := hub.get_instance_id()
	hub.queue_free()
	await frame()
	check(not is_instance_id_valid(id), "the hub node is freed")


# --- VesExpedition ----------------------------------------------------------------------

func bad_chunk_mesh(x):
	return x.call("chunk_mesh", "bir", 0, 0)


func bad_voice_pull(x):
	return x.call("voice_pull", 1)


func expedition_checks() -> void:
	var x := VesExpedition.new()
	add_child(x)
	var ticket: String = args.get("ticket_from_hub", "")
	if ticket == "":
		ticket = args.get("expedition_ticket", "")
	check(x.start(args.expedition, args.pin, ticket, args.cache + "/a"), "expedition start: %s" % x.last_error())
	var untyped: Variant = x
	var total := -1
	var ready_chunks: Array[Vector2i] = []
	var speaker := -1
	var chat_echo := false
	var f := 0
	while f < 1200 and not (total > 0 and ready_chunks.size() >= total and x.has_local()):
		x.set_input(0.0, 0.0, 0.0, 0, 0, 1)
		x.process(FRAME)
		for e in untyped.poll():
			match e.get("type"):
				"welcome":
					total = e.get("chunks_total")
				"chunk_ready":
					ready_chunks.append(Vector2i(e.cx, e.cz))
				"voice_speaker":
					speaker = e.net_id
		await frame()
		f += 1
	check(total == 25 and ready_chunks.size() == total, "chunks ready: %d of %d" % [ready_chunks.size(), total])
	check(x.loaded_chunks() == total, "loaded_chunks() = %d" % x.loaded_chunks())
	check(x.is_online() and x.my_net_id() > 0, "online with a net id")

	# Walls: a typed Array[Vector2i], typed and untyped alike.
	var walls: Array[Vector2i] = x.wall_chunks()
	check(walls.is_typed() and walls.get_typed_builtin() == TYPE_VECTOR2I, "wall_chunks() is Array[Vector2i]")
	var walls_untyped: Array = untyped.wall_chunks()
	check(walls_untyped.is_typed() and walls_untyped == walls, "wall_chunks() the same through the Variant call")

	# Meshes into the scene.
	var origin: Vector2i = x.chunk_at(0.0, 0.0)
	check(ready_chunks.has(origin), "the origin chunk %s is loaded" % origin)
	var corner: Vector2 = x.chunk_origin(origin.x, origin.y)
	for lod in 3:
		var mesh: ArrayMesh = x.chunk_mesh(origin.x, origin.y, lod)
		check(mesh != null, "chunk_mesh lod %d" % lod)
		if mesh == null:
			continue
		var mi := MeshInstance3D.new()
		mi.mesh = mesh
		add_child(mi)
		check(mesh.get_surface_count() == 1, "one surface")
		check(mesh.surface_get_primitive_type(0) == Mesh.PRIMITIVE_TRIANGLES, "triangles")
		var arrays := mesh.surface_get_arrays(0)
		var verts: PackedVector3Array = arrays[Mesh.ARRAY_VERTEX]
		var idx: PackedInt32Array = arrays[Mesh.ARRAY_INDEX]
		check(verts.size() == LOD_COUNTS[lod][0] and idx.size() == LOD_COUNTS[lod][1],
				"lod %d counts: %d vertices, %d indices" % [lod, verts.size(), idx.size()])
		check((arrays[Mesh.ARRAY_NORMAL] as PackedVector3Array).size() == verts.size()
				and (arrays[Mesh.ARRAY_COLOR] as PackedColorArray).size() == verts.size()
				and (arrays[Mesh.ARRAY_TEX_UV] as PackedVector2Array).size() == verts.size(),
				"lod %d: a normal, colour and uv per vertex" % lod)
		var box: AABB = mesh.get_aabb()
		check(near(box.position.x, corner.x) and near(box.position.z, corner.y)
				and near(box.size.x, CHUNK_METRES) and near(box.size.z, CHUNK_METRES),
				"lod %d AABB %s over the chunk at %s" % [lod, box, corner])
		var h: float = x.height_at(corner.x + 32.0, corner.y + 32.0)
		check(h >= box.position.y and h <= box.end.y, "lod %d: the height %f within the AABB" % [lod, h])
		check(mi.get_aabb() == box, "the MeshInstance3D shows the mesh's AABB")
		mi.queue_free()
	# No mesh for a chunk not loaded: the same null Object whichever way the call goes (the
	# values are kept untyped here, so that each shows the Variant the call gave).
	var typed_none = x.chunk_mesh(origin.x + 1000, origin.y, 0)
	var untyped_none = untyped.chunk_mesh(origin.x + 1000, origin.y, 0)
	var called_none = untyped.call("chunk_mesh", origin.x + 1000, origin.y, 0)
	for none in [["typed", typed_none], ["untyped", untyped_none], ["Object.call", called_none]]:
		check(typeof(none[1]) == TYPE_OBJECT and none[1] == null,
				"no mesh (%s call) is a null Object: type %s, %s" % [none[0], type_string(typeof(none[1])), none[1]])
	check(is_same(typed_none, untyped_none), "no mesh is the same value typed and untyped")
	var far_mesh: ArrayMesh = x.chunk_mesh(origin.x + 1000, origin.y, 0)
	check(far_mesh == null, "no mesh into an ArrayMesh variable")
	check(untyped.chunk_mesh(origin.x, origin.y, 1) is ArrayMesh, "a mesh through the Variant call")
	check(bad_chunk_mesh(x) == null, "a chunk_mesh with a text coordinate is refused")

	var info: Dictionary = x.chunk_info(origin.x, origin.y)
	check(not info.is_empty(), "chunk_info(): %s" % info)
	check(x.chunk_decor(origin.x, origin.y) is Array, "chunk_decor() is an Array")
	check(x.entities().size() >= 1 and x.me() is Dictionary, "entities() and me()")
	check(x.entity_info(x.my_net_id()) is Dictionary, "entity_info()")
	check(x.rtt_ms() >= 0.0 and x.server_tick() > 0.0, "rtt_ms() and server_tick()")
	check(x.debug_info() is Dictionary, "debug_info()")
	check(x.local_position() is Vector3, "local_position()")

	# A short walk, a chat and its echo.
	x.send_chat("Merhaba ekip!")
	var start: Vector3 = x.local_position()
	for i in 60:
		x.set_input(0.0, 1.0, 0.0, 0, 0, 1)
		x.process(FRAME)
		for e in x.poll():
			if e.get("type") == "chat" and e.get("text") == "Merhaba ekip!":
				chat_echo = true
			elif e.get("type") == "voice_speaker":
				speaker = e.net_id
		await frame()
	check(x.local_position().distance_to(start) > 1.0, "the player walked from %s to %s" % [start, x.local_position()])
	check(chat_echo, "expedition chat echoed")

	# Voice both ways: a tone out, the crew mate's voice in.
	x.voice_set_mode(0)
	x.voice_set_vad_threshold(0.2)
	x.voice_set_mic_gain(1.0)
	x.voice_set_transmit(true)
	check(x.voice_sample_rate() == 48000, "voice_sample_rate() = %d" % x.voice_sample_rate())
	var sample := 0
	var heard := 0
	var speaking := 0
	var mic := 0.0
	for i in 90:
		var frames := PackedVector2Array()
		frames.resize(800)
		for k in 800:
			var s := 0.3 * sin(TAU * 440.0 * float(sample) / 48000.0)
			frames[k] = Vector2(s, s)
			sample += 1
		x.voice_push_capture(frames, 48000.0)
		x.process(FRAME)
		for e in x.poll():
			if e.get("type") == "voice_speaker":
				speaker = e.net_id
		if speaker >= 0:
			var got: PackedVector2Array = x.voice_pull(speaker, 800)
			check(got.size() == 800, "voice_pull gives the frames asked for")
			for p in got:
				if absf(p.x) > 1e-3:
					heard += 1
					break
			if x.voice_is_speaking(speaker):
				speaking += 1
		mic = maxf(mic, x.voice_mic_level())
		await frame()
	check(speaker >= 0, "a voice speaker appeared")
	check(heard > 0 and speaking > 0, "the crew mate was heard in %d frames, speaking in %d" % [heard, speaking])
	check(mic > 0.0 and x.voice_is_transmitting(), "the microphone level rose to %f while transmitting" % mic)
	check(x.voice_level(speaker) >= 0.0 and x.voice_speakers().size() >= 1, "voice_level() and voice_speakers()")
	var tone := PackedVector2Array([Vector2(0.5, 0.5), Vector2(-0.5, -0.5)])
	check(VesExpedition.voice_frame_level(tone, 1.0) > 0.0, "voice_frame_level() of a tone")
	check(bad_voice_pull(x) == null, "a voice_pull with one argument is refused")
	x.voice_set_transmit(false)

	# Leave: closed, offline, the chunks stay for the scene.
	x.leave()
	var closed := 0
	for i in 10:
		x.process(FRAME)
		for e in x.poll():
			if e.get("type") == "closed":
				closed += 1
		await frame()
	check(not x.is_online(), "offline after leave()")
	check(closed <= 1, "at most one closed event after leave(): %d" % closed)
	var id := x.get_instance_id()
	x.queue_free()
	await frame()
	check(not is_instance_id_valid(id), "the expedition node is freed")


# Last: a second expedition still online when the game quits; the stage checks the exit.
func quit_while_online() -> void:
	var x := VesExpedition.new()
	add_child(x)
	check(x.start(args.expedition, args.pin, args.get("ticket_from_hub", ""), args.cache + "/b"),
			"second expedition start: %s" % x.last_error())
	var welcome := false
	var f := 0
	while f < 600 and not welcome:
		x.process(FRAME)
		for e in x.poll():
			welcome = welcome or e.get("type") == "welcome"
		await frame()
		f += 1
	check(welcome and x.is_online(), "the second expedition is online as the game quits")
