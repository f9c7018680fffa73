-- Your first Lua program. Press Run, then type your name into the console.

print("Hello from Lua!")

io.write("What is your name? ")
local name = io.read()

if name == nil or name:match("^%s*$") then
  name = "friend"
end

print("Nice to meet you, " .. name .. "!")
print("Change this file and press Run again to see what happens.")
