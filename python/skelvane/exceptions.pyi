from typing import Any

class MessageAborted(Exception):
    """The client went away before the message was complete."""

class HTTPException(Exception):
    """An error answered with an HTTP status: status and message."""

    status: int
    message: Any
    def __init__(self, status: int, message: Any = None) -> None: ...
    def __str__(self) -> str: ...

class BadRequest(HTTPException):
    """The request is malformed (400)."""

    status: int
    def __init__(self, message: Any = None) -> None: ...

class BadRequestFormat(BadRequest):
    """The request body is not in the format it declares (400)."""

    status: int

class NotFound(HTTPException):
    """Nothing is found at the requested path (404)."""

    status: int
    def __init__(self, message: Any = None) -> None: ...

class InternalServerError(HTTPException):
    """The application failed to answer (500)."""

    status: int
    def __init__(self, message: Any = None) -> None: ...

class UnsupportedMediaType(HTTPException):
    """The request body is of a type that is not handled (415)."""

    status: int
    def __init__(self, message: Any = None) -> None: ...

class UnprocessableEntity(HTTPException):
    """The request body is well-formed but cannot be processed (422)."""

    status: int
    def __init__(self, message: Any = None) -> None: ...

class InvalidArgument(Exception):
    """An argument has a value that the operation cannot take."""

class InvalidOperation(Exception):
    """The operation cannot be done in the object's present state."""

class FailedRequestError(Exception):
    """A request made by the application failed."""

class InvalidExceptionHandler(Exception):
    """An exception handler cannot be registered as given."""
