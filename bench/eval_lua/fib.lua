-- Naive recursive Fibonacci, the same algorithm as fib.tl; the rounds
-- (20 unless given) match the Lisp side of the benchmark that runs it.
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local rounds = tonumber(arg[1]) or 20
local result
for _ = 1, rounds do result = fib(30) end
print(result)
