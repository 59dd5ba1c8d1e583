# Naive recursive Fibonacci, the same algorithm and rounds as fib.tl.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)

result = None
for _ in range(8):
    result = fib(30)
print(result)
