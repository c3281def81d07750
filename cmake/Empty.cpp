// Keeps a library valid while its folders hold no sources yet.
