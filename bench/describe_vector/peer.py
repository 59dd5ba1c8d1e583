# The peer: the same listing built in Python, the key names of 0-127 as
# key descriptions write them, each entry padded to column 16.
def key_name(c):
    if c == 0:
        return "C-@"
    if c == 9:
        return "TAB"
    if c == 13:
        return "RET"
    if c == 27:
        return "ESC"
    if c < 27:
        return "C-" + chr(c + 96)
    if c < 32:
        return "C-" + chr(c + 64)
    if c == 32:
        return "SPC"
    if c == 127:
        return "DEL"
    return chr(c)

names = [key_name(c) for c in range(128)]
commands = ["cmd-%d" % (i // 2) for i in range(128)]
parts = []
for _ in range(20000):
    parts.append("\n")
    for i in range(0, 128, 2):
        parts.append((names[i] + " .. " + names[i + 1]).ljust(16) + commands[i] + "\n")
print(len("".join(parts)), end="")
