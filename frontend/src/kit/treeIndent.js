// How far a side tree's row stands in at its depth: one step per level in every tree, so that
// folders line up alike on every page.
const STEP_PX = 14;
const START_PX = 8;

export const treeIndent = (depth) => `${START_PX + depth * STEP_PX}px`;
// The row's padding at its depth.
export const treePadding = (depth) => ({ paddingLeft: treeIndent(depth) });
