document.getElementById("app").textContent = "Quenlow";
