// Anchor for the compiled-in bundle resources.
