// The virtual list component for the list bodies, as a module.
export const VirtualList = globalThis.VirtualList;
export default VirtualList;
