# One byte appended at a time to a bytearray, 5 x 10^6 times, each append
# followed by the functions of a hook list (one function counting the
# calls), as each self-insertion runs post-self-insert-hook: prints the
# size, then the seconds the appends took.
import time

calls = 0


def count():
    global calls
    calls += 1


hook = [count]
b = bytearray()
start = time.time()
for i in range(5000000):
    b.append(97)
    for function in hook:
        function()
elapsed = time.time() - start
assert calls == 5000000
print(len(b))
print("%.6f" % elapsed)
