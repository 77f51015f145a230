// Types of the ES module entry (index.mjs): the same declarations as the
// CommonJS entry's, as named exports, and all of them as the default export.
export * from './index.js';
import * as native from './index.js';
export default native;
