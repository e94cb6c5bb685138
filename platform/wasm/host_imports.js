// Declares to the linker the functions that web/brplayer.js supplies as imports of the
// module (see wasm_platform.h); the bodies here are never used.
mergeInto(LibraryManager.library, {
  hostNanoseconds: function() { return 0; },
  hostProgress: function(done, total) {},
});
