#!/usr/bin/env python3
"""Writes the built-in macro_plan.toml.

The map is drawn as runs of cells per row, so each region's extent can be read off and changed
in one place; the counts the content is documented with are checked before anything is written.
Run:  python3 make_macro_plan.py > ../data/macro_plan.toml
"""

import sys
from collections import Counter

WIDTH = 25
ROWS = 25

# Per row: (glyph, first column, last column), both ends included. Unlisted cells are fog sea.
RUNS = {
    0: [("s", 0, 4), ("b", 5, 18), ("t", 19, 24)],
    1: [("s", 0, 4), ("b", 5, 18), ("t", 19, 24)],
    2: [("s", 0, 4), ("b", 5, 9), (".", 10, 11), ("b", 12, 19), ("t", 20, 24)],
    3: [("s", 0, 4), ("b", 5, 8), (".", 9, 10), ("b", 11, 19), ("t", 20, 24)],
    4: [("s", 0, 4), ("a", 5, 10), (".", 11, 14), ("a", 15, 19), ("t", 20, 24)],
    5: [("s", 0, 4), ("a", 5, 11), (".", 12, 14), ("a", 15, 18), ("c", 19, 19), ("t", 20, 24)],
    6: [("s", 0, 2), (".", 3, 5), ("a", 6, 18), ("c", 19, 21), ("t", 22, 24)],
    7: [("s", 0, 2), (".", 3, 6), ("a", 7, 16), ("c", 17, 22), ("t", 23, 24)],
    8: [("s", 0, 2), (".", 3, 6), ("a", 7, 16), ("c", 17, 24)],
    9: [("s", 1, 3), (".", 4, 7), ("a", 8, 15), ("c", 16, 24)],
    10: [("s", 2, 4), (".", 5, 7), ("a", 8, 9), ("k", 10, 11), ("a", 12, 15), ("c", 16, 24)],
    11: [("s", 3, 5), ("a", 6, 7), ("k", 8, 14), ("a", 15, 17), ("c", 18, 22)],
    12: [("s", 4, 5), ("k", 6, 10), ("L", 11, 11), ("k", 12, 18), ("c", 19, 22)],
    13: [("k", 6, 19), ("c", 20, 21)],
    14: [("k", 10, 17)],
}

EXPECTED_COUNTS = {"~": 290, "a": 74, "b": 54, "s": 50, "c": 47, "k": 43, "t": 37, ".": 29, "L": 1}
ORIGIN = (11, 12)


def draw():
    grid = [["~"] * WIDTH for _ in range(ROWS)]
    for row, runs in RUNS.items():
        for glyph, first, last in runs:
            for col in range(first, last + 1):
                if grid[row][col] != "~":
                    raise SystemExit(f"row {row} column {col} drawn twice")
                grid[row][col] = glyph
    return ["".join(r) for r in grid]


def check(rows):
    counts = Counter("".join(rows))
    if dict(counts) != EXPECTED_COUNTS:
        raise SystemExit(f"glyph counts {dict(counts)} differ from {EXPECTED_COUNTS}")
    col, row = ORIGIN
    if rows[row][col] != "L":
        raise SystemExit("origin cell is not the harbour")


HEAD = """\
# Makro plan: kıta ölçeğindeki yapı elle çizilir, prosedürel üretim içini doldurur.
# Haritadaki her karakter 8 x 8 yığınlık (512 m) bir makro hücredir.
# Satırlar kuzeyden güneye (+z), sütunlar batıdan doğuya (+x) ilerler.
# Glifler biyomların glyph değerleridir; "L" limandır (kıyı biyomu ve liman işareti),
# "." prosedüreldir (gürültüyle seçilen kara biyomlarından biri); haritanın dışı sis denizidir.
# origin_cell liman hücresinin (sütun, satır) konumudur; yığın (0, 0) bu hücrenin ortasındadır.
# Bu dosya tools/make_macro_plan.py ile üretilir.

cell_chunks = 8
origin_cell = [11, 12]
harbor_glyph = "L"
harbor_biome = "kiyi"
procedural_biomes = ["kul_vadisi", "cam_ormani", "kemik_tepeleri", "sis_bataklik", "tuz_duzlugu"]
"""

TAIL = """\

# Ana yollar: yol boyunca arazi düzleşir ve sis incelir. Noktalar yığın koordinatlarıdır (x, z).

[[route]]
id = "eski_yol"
name_tr = "Eski Yol"
width_m = 14.0
points = [[0, 0], [2, -20], [-4, -48], [6, -80]]

[[route]]
id = "cam_gecidi"
name_tr = "Cam Geçidi"
width_m = 10.0
points = [[0, 0], [24, -6], [52, -20], [80, -34]]

[[route]]
id = "bataklik_izi"
name_tr = "Bataklık İzi"
width_m = 8.0
points = [[0, 0], [-22, -10], [-44, -30], [-70, -52]]

# Gelgit ve sezon sektörleri: yığın cinsinden sınırlar, iki uç dahil.

[[sector]]
id = "kuzey_kul"
name_tr = "Kuzey Kül Vadileri"
min = [-24, -64]
max = [24, -24]
season = 0

[[sector]]
id = "dogu_cam"
name_tr = "Doğu Cam Ormanları"
min = [28, -40]
max = [92, 4]
season = 0

[[sector]]
id = "bati_bataklik"
name_tr = "Batı Sis Bataklıkları"
min = [-92, -72]
max = [-28, -8]
season = 0

[[sector]]
id = "uzak_kemik"
name_tr = "Uzak Kemik Tepeleri"
min = [-40, -100]
max = [64, -68]
season = 1

# Hikâye ekseni: sis ustasının panelinde gösterilen anlatı notu.

[[story_axis]]
id = "sonmeyen_ves"
name_tr = "Sönmeyen Ves"
direction = [0, -1]
note = "Sezon 0 gizemi kuzeydeki kemik kemerine işaret eder."
"""


def main():
    rows = draw()
    check(rows)
    out = [HEAD, "map = ["]
    out += [f'  "{r}",' for r in rows]
    out.append("]")
    sys.stdout.write("\n".join(out) + "\n" + TAIL)


if __name__ == "__main__":
    main()
