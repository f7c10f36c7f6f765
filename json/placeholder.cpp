// The JSON reader and writer land here.
