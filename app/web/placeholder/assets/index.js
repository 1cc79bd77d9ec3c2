// Stands in for the page program until the front end is built.
const app = document.getElementById("app");
const title = document.createElement("p");
title.textContent = "norv";
app.append(title);
app.addEventListener("dblclick", async () => {
  const { copyText } = await import("./clipboard.js");
  await copyText(title.textContent);
});
