// The source of the targets that only hold a precompiled header: a target needs one.
