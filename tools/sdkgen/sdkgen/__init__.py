"""Code generator of the SDK description (Python 3 standard library only)."""
