# Naive recursive Fibonacci, the same algorithm and rounds as fib.tl (8
# unless given).
import sys

def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

result = None
for _ in range(int(sys.argv[1]) if len(sys.argv) > 1 else 8):
    result = fib(30)
print(result)
