// The source of the object libraries that only build the shared precompiled header.
