// happy-dom rejects a cancelled animation's `finished` promise without
// marking it handled, as browsers do; Svelte cancels its transitions' ones
// whenever a layer leaves early, so mark them handled here.
const animate = Element.prototype.animate;
Element.prototype.animate = function (this: Element, ...args: Parameters<typeof animate>) {
  const animation = animate.apply(this, args);
  animation.finished?.catch(() => {});
  return animation;
};
