"""NamedTuple for the running interpreter, without typing or collections.

typing (with the re, enum and functools it imports) and collections cost a
fresh interpreter more than the rest of a set; type checkers see typing's
NamedTuple instead (the modules import this one only when not checking).
What the binding's records use of it: the annotated fields in order, by
position or keyword, read-only by name, equal as tuples, a repr of the
fields, and the class's own methods and properties."""

from __future__ import annotations


def _field(position: int) -> property:
    return property(lambda record: tuple.__getitem__(record, position))


def _new(cls: type, *values: object, **named: object) -> tuple[object, ...]:
    fields: tuple[str, ...] = cls._fields  # type: ignore[attr-defined]
    given = list(values)
    for name in fields[len(values) :]:
        if name not in named:
            raise TypeError(f"{cls.__name__}() is missing the field {name!r}")
        given.append(named.pop(name))
    if len(given) != len(fields) or named:
        raise TypeError(f"{cls.__name__}() takes the fields {', '.join(fields)}")
    return tuple.__new__(cls, given)


def _repr(record: tuple[object, ...]) -> str:
    fields: tuple[str, ...] = type(record)._fields  # type: ignore[attr-defined]
    shown = ", ".join(f"{name}={value!r}" for name, value in zip(fields, record))
    return f"{type(record).__name__}({shown})"


class _NamedTupleMeta(type):
    def __new__(mcs, name: str, bases: tuple[type, ...], namespace: dict[str, object]) -> type:
        if not bases:  # NamedTuple itself
            return super().__new__(mcs, name, bases, namespace)
        annotations = namespace.get("__annotations__")
        fields: tuple[str, ...] = tuple(annotations) if isinstance(annotations, dict) else ()
        members: dict[str, object] = {"__slots__": (), "_fields": fields, "__match_args__": fields,
                                      "__new__": _new, "__repr__": _repr}
        members |= {key: value for key, value in namespace.items() if key != "__annotations__"}
        members |= {field: _field(position) for position, field in enumerate(fields)}
        return type(name, (tuple,), members)


class NamedTuple(metaclass=_NamedTupleMeta):
    """The base the records name, as typing's."""
