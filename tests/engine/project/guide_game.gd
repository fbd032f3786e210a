extends "res://checks.gd"
# The game's side of the scripting guide's patterns. scripts/test-engine puts the guide's
# GDScript blocks together, in order, into res://guide.gd, extending this script instead of
# Node3D and with the local servers' address and pin in the guide's two constants. What the
# guide leaves to the game is here: ticket, player, camera_yaw, place_entity, the input actions
# and the "Mic" bus with its capture effect (fed a tone by a generator, as a microphone would
# feed it). The guide's own _ready connects and its _process plays the expedition; run() only
# watches and checks what they did, then leaves.

const CHUNKS := 25
const FRAME_BOUND := 900
const VOICE_FRAMES := 60
const TONE_RATE := 48000.0

var ticket := ""
var player := Node3D.new()
var camera_yaw := 0.0
var placed := {}  # entity id -> kind, as place_entity saw them
var misplaced: Array[String] = []
var tone: AudioStreamGeneratorPlayback
var tone_phase := 0.0


func _init() -> void:
	for a in OS.get_cmdline_user_args():
		if a.begins_with("expedition_ticket="):
			ticket = a.substr("expedition_ticket=".length())
	for action in ["move_left", "move_right", "move_back", "move_forward", "sprint", "talk"]:
		if not InputMap.has_action(action):
			InputMap.add_action(action)
	var bus := AudioServer.bus_count
	AudioServer.add_bus(bus)
	AudioServer.set_bus_name(bus, "Mic")
	AudioServer.add_bus_effect(bus, AudioEffectCapture.new(), 0)
	add_child(player)


func place_entity(id: int, kind: String, pos: Vector3, yaw: float) -> void:
	placed[id] = kind
	if not (pos.is_finite() and is_finite(yaw)):
		misplaced.append("%d (%s) at %s, yaw %f" % [id, kind, pos, yaw])


# The microphone's stand-in: a 440 Hz tone into the "Mic" bus, kept a little ahead.
func feed_tone() -> void:
	if tone == null:
		var generator := AudioStreamGenerator.new()
		generator.mix_rate = TONE_RATE
		var mic := AudioStreamPlayer.new()
		mic.stream = generator
		mic.bus = "Mic"
		add_child(mic)
		mic.play()
		tone = mic.get_stream_playback()
	for i in tone.get_frames_available():
		var s := 0.3 * sin(tone_phase)
		tone_phase = fmod(tone_phase + TAU * 440.0 / TONE_RATE, TAU)
		tone.push_frame(Vector2(s, s))


func run(_args: Dictionary) -> int:
	var x: VesExpedition = get("expedition")
	check(x != null and x.is_inside_tree(), "the guide's _ready made the expedition node")
	if x == null:
		print("GUIDE PATTERNS: %d passed, %d failed" % [passed, failed + 1])
		return 1
	Input.action_press("talk")
	var per_frame: Array[int] = []
	var made_before := 0
	var voiced := 0
	var mic := 0.0
	var f := 0
	while f < FRAME_BOUND and voiced < VOICE_FRAMES:
		feed_tone()
		await get_tree().process_frame
		var made: int = get("meshes_made")
		if made > made_before:
			per_frame.append(made - made_before)
		made_before = made
		var speakers: Dictionary = get("speakers")
		if made >= CHUNKS and not speakers.is_empty():
			voiced += 1
		mic = maxf(mic, x.voice_mic_level())
		f += 1
	var queue: Array[Vector2i] = get("mesh_queue")
	check(x.is_online() and x.my_net_id() > 0, "online with a net id (%d)" % x.my_net_id())
	check(x.loaded_chunks() == CHUNKS and made_before == CHUNKS and queue.is_empty(),
			"%d of %d chunks loaded, %d meshed, %d waiting" % [x.loaded_chunks(), CHUNKS, made_before, queue.size()])
	var terrain := 0
	for c in get_children():
		if c is MeshInstance3D and (c as MeshInstance3D).mesh is ArrayMesh:
			terrain += 1
	check(terrain == CHUNKS, "%d terrain MeshInstance3D nodes" % terrain)
	print("GUIDE: chunks meshed a frame: %s" % [per_frame])
	check(x.has_local() and player.position.distance_to(x.local_position()) < 0.5,
			"the player %s stands where the prediction is, %s" % [player.position, x.local_position()])
	check(placed.size() >= 2 and misplaced.is_empty(), "entities placed: %s, misplaced %s" % [placed, misplaced])
	var speakers: Dictionary = get("speakers")
	check(speakers.size() >= 1, "a speaker's generator was added on its voice_speaker event")
	for net_id: int in speakers:
		check(x.voice_is_speaking(net_id), "speaker %d is heard" % net_id)
	check(x.voice_is_transmitting() and mic > 0.0, "talking through the Mic bus: transmitting, level up to %f" % mic)
	Input.action_release("talk")
	x.leave()
	check(not x.is_online(), "offline after leave()")
	# The players stopped a while before the game quits: the audio server lets a playback go only
	# in a later mix step, and one still listed at the quit outlives the engine's leak check.
	for c in get_children():
		if c is AudioStreamPlayer:
			(c as AudioStreamPlayer).stop()
	await get_tree().create_timer(0.3).timeout
	print("GUIDE PATTERNS: %d passed, %d failed" % [passed, failed])
	return 0 if failed == 0 else 1
