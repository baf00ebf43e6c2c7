"""Real peers of the programs, run as children of a test."""
