-- The project's entry file (see .mirelo/project.toml). It loads shapes.lua from this
-- folder with require and uses its functions.

local shapes = require("shapes")

print("A small Lua project: main.lua uses the module shapes.lua.")

for _, side in ipairs({ 1, 2, 3 }) do
  print(string.format("A square with side %d has area %d.", side, shapes.square_area(side)))
end

print(shapes.describe("triangle", 3))
