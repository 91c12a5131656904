"""Native core of the framework: header collection, URL router and response writers."""
