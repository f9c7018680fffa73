-- A module: a file that returns a table of functions for other files to require.

local shapes = {}

function shapes.square_area(side)
  return side * side
end

function shapes.describe(name, corners)
  return "A " .. name .. " has " .. corners .. " corners."
end

return shapes
