extends Node3D
# What the engine runs of ours counts its checks with: each failure printed at once, the totals
# for the run's summary line.

var passed := 0
var failed := 0


func check(ok: bool, what: String) -> void:
	if ok:
		passed += 1
	else:
		failed += 1
		print("CHECK FAILED: ", what)
