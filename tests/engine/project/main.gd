extends Node
# Reads its orders from the user arguments ("key=value" after "--"): mode=tests (the checks),
# leak (a probe that leaks one object on purpose) or session (the main job), and the local
# servers' hub, expedition, pin, hub_ticket and cache. Quits with 0 only when the mode passed.


func _ready() -> void:
	var args := {}
	for a in OS.get_cmdline_user_args():
		var i := a.find("=")
		if i > 0:
			args[a.substr(0, i)] = a.substr(i + 1)
	var mode: String = args.get("mode", "tests")
	var script: GDScript = load("res://%s.gd" % mode)
	if script == null or not script.can_instantiate():
		print("ENGINE RUN: no mode ", mode)
		get_tree().quit(2)
		return
	var runner: Node = script.new()
	add_child(runner)
	var code: int = await runner.run(args)
	get_tree().quit(code)
