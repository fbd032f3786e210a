extends SceneTree
# Prints whether the library's classes exist; for an engine the library refuses, they must not.


func _init() -> void:
	print("GATE: VesContent registered: ", ClassDB.class_exists("VesContent"))
	quit()
