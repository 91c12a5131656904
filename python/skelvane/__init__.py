"""Native core of the framework: header collection, URL router and response writers, with
the application layer over them (skelvane.app) and its test client (skelvane.testing)."""

__version__ = "0.1.0"
