extends Node
# Leaks one library object on purpose: a VesHub never added to the tree nor freed. The stage
# expects the engine's leak report for it at exit, which shows that a real leak is caught.

var kept: Object


func run(_args: Dictionary) -> int:
	kept = VesHub.new()
	kept = null  # the last script reference goes, the node stays alive, nobody can free it
	await get_tree().process_frame
	print("LEAK PROBE: one VesHub left alive")
	return 0
