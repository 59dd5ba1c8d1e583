-- Naive recursive Fibonacci, the same algorithm and rounds as the compiled
-- fib of bench/bytecode_python/fib.tl.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local result
for _ = 1, 8 do result = fib(30) end
print(result)
