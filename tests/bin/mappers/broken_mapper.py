"""A mapper module that cannot be imported."""
raise RuntimeError('broken on purpose,\non two lines')
