// The host functions the core's tables and renders call, for the compiler's module: the
// panel's pictures draw from tables seeded by the clock, which is fixed here so that the
// same patch always gives the same pictures; no render reports progress.
mergeInto(LibraryManager.library, {
  hostNanoseconds: function() { return 0; },
  hostProgress: function(done, total) {},
});
