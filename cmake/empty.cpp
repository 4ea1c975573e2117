// Anchor for the shared library; the code comes from the module archives.
