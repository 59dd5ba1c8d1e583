# 3 x 10^5 merges of a face reference over two inheritance chains, over dicts.
import time

FACES = {
    "a2": {"family": "Mono", "height": 100},
    "a1": {"inherit": "a2", "weight": "bold"},
    "a": {"inherit": "a1", "slant": "italic", "underline": True},
    "b2": {"foreground": "blue", "height": 90},
    "b1": {"inherit": "b2", "weight": "light", "overline": True},
    "b": {"inherit": "b1", "slant": "normal"},
}


def merge_height(frm, to):
    if isinstance(frm, int):
        return frm
    if isinstance(to, int):
        return int(frm * to)
    if isinstance(to, float):
        return frm * to
    return frm


def merge_vectors(frm, to):
    if frm.get("inherit"):
        merge_ref(frm["inherit"], to)
    for key, value in frm.items():
        if key == "inherit":
            continue
        if key == "height" and not isinstance(value, int):
            to[key] = merge_height(value, to.get(key))
        else:
            to[key] = value
    to["inherit"] = None


def merge_ref(ref, to):
    if ref is None:
        return
    if isinstance(ref, str):
        merge_vectors(FACES[ref], to)
    elif isinstance(ref, dict):
        for key, value in ref.items():
            if key == "inherit":
                merge_ref(value, to)
            elif key == "height":
                to[key] = merge_height(value, to.get(key))
            else:
                to[key] = value
    else:
        for r in reversed(ref):
            merge_ref(r, to)


REF = {"inherit": ["a", "b"], "foreground": "red", "height": 1.2}


def lisp(v):
    if v is True:
        return "t"
    if v is None:
        return "nil"
    if isinstance(v, str) and v in ("bold", "italic", "light", "normal"):
        return v
    if isinstance(v, str):
        return '"' + v + '"'
    return str(v)


start = time.perf_counter()
for _ in range(300000):
    v = {}
    merge_ref(REF, v)
elapsed = time.perf_counter() - start
keys = ["family", "height", "weight", "slant", "underline", "overline", "foreground", "inherit"]
print("(" + " ".join(lisp(v.get(k, "unspecified")) for k in keys) + ")")
print(elapsed)
