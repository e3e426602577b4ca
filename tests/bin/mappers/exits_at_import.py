"""A mapper module that ends the interpreter as it is imported."""
import sys
sys.exit(0)
