// FormPart, FileBuffer and StreamedFormPart: the fields of a form, whole, held as an uploaded
// file, or arriving in chunks.
#include "contents.h"

#include <cstddef>
#include <utility>

namespace skelvane::model {

PyTypeObject *FormPart_type = nullptr;

namespace {

PyTypeObject *FileBuffer_type = nullptr;
PyTypeObject *StreamedFormPart_type = nullptr;

// Declared ahead because the constructors take these specs as template arguments, while the specs
// point back to the constructors.
extern const ClassSpec form_part_class, file_buffer_class, streamed_form_part_class;

// The number is ignored. It lets Argument<I>... expand to one PyObject * for each index, so a
// Count of 4 gives init() four values after self.
template <std::size_t>
using Argument = PyObject *;

// Each argument goes to the field at its position: the fields list the parameters first.
template <const ClassSpec &Class, typename Positions>
struct StoreArguments;

template <const ClassSpec &Class, std::size_t... I>
struct StoreArguments<Class, std::index_sequence<I...>> {
    // The fold runs from left to right: for FormPart, index 0 stores name, 1 data, and so on to
    // charset at 4. Each field it reaches must be an object slot, since it is written as a
    // PyObject *.
    static PyObject *init(PyObject *self, Argument<I>... values) {
        (replace_field(object_slot(self, Class.fields[I]), values), ...);
        Py_RETURN_NONE;
    }
};

// Count is the number of constructor parameters. It may be smaller than the field table, whose
// remaining fields are then left alone, but not larger.
template <const ClassSpec &Class, std::size_t Count>
constexpr auto store_arguments = StoreArguments<Class, std::make_index_sequence<Count>>::init;

const Method<store_arguments<form_part_class, 5>, &FormPart_type> form_part_init{
    "__init__",
    {{"name", Kind::Bytes},
     {"data", Kind::Bytes},
     optional({"content_type", Kind::Bytes}),
     optional({"file_name", Kind::Bytes}),
     optional({"charset", Kind::Bytes})}};
const Method<store_arguments<file_buffer_class, 4>, &FileBuffer_type> file_buffer_init{
    "__init__",
    {{"name", Kind::Bytes},
     optional({"file_name", Kind::Bytes}),
     optional({"content_type", Kind::Bytes}),
     optional({"charset", Kind::Bytes})}};
const Method<store_arguments<streamed_form_part_class, 5>, &StreamedFormPart_type> streamed_form_part_init{
    "__init__",
    {{"name", Kind::Bytes},
     annotated({"data_provider"}, "_Provider"),
     optional({"content_type", Kind::Bytes}),
     optional({"file_name", Kind::Bytes}),
     optional({"charset", Kind::Bytes})}};

// Swapping two rows would still compile, but a content type could then land in file_name, as both
// are bytes.
const Field form_part_fields[] = {
    {"name", offsetof(FormPartObject, name), Kind::Bytes},
    {"data", offsetof(FormPartObject, data), Kind::Bytes},
    {"content_type", offsetof(FormPartObject, content_type), Kind::Bytes},
    {"file_name", offsetof(FormPartObject, file_name), Kind::Bytes},
    {"charset", offsetof(FormPartObject, charset), Kind::Bytes},
};

// data has to stay last: the constructor fills indexes 0 to 3, so if data were moved to index 1 it
// would receive the file name.
const Field file_buffer_fields[] = {
    {"name", offsetof(FileBufferObject, name), Kind::Bytes},
    {"file_name", offsetof(FileBufferObject, file_name), Kind::Bytes},
    {"content_type", offsetof(FileBufferObject, content_type), Kind::Bytes},
    {"charset", offsetof(FileBufferObject, charset), Kind::Bytes},
    {"data", offsetof(FileBufferObject, data), Kind::Bytes},
};

const Field streamed_form_part_fields[] = {
    {"name", offsetof(StreamedFormPartObject, name), Kind::Bytes},
    annotated_field({"data_provider", offsetof(StreamedFormPartObject, data_provider), Kind::Any}, "_Provider"),
    {"content_type", offsetof(StreamedFormPartObject, content_type), Kind::Bytes},
    {"file_name", offsetof(StreamedFormPartObject, file_name), Kind::Bytes},
    {"charset", offsetof(StreamedFormPartObject, charset), Kind::Bytes},
};

// FormPart and FileBuffer hold only bytes: they cannot be part of a reference cycle.
const ClassSpec form_part_class{
    .name = "FormPart",
    .doc = "One field of a form: its name and data, with the content type, file name and charset it declares.",
    .basicsize = sizeof(FormPartObject),
    .fields = form_part_fields,
    .init = &form_part_init,
    .type = &FormPart_type,
    .gc = false,
};

const ClassSpec file_buffer_class{
    .name = "FileBuffer",
    .doc = "A file uploaded through a form, held in memory: data is what was received so far.",
    .basicsize = sizeof(FileBufferObject),
    .fields = file_buffer_fields,
    .init = &file_buffer_init,
    .type = &FileBuffer_type,
    .gc = false,
};

// Unlike the two classes above, this one keeps the default for gc: data_provider can be any
// object, such as a bound method whose owner refers back to the part, which makes a cycle.
const ClassSpec streamed_form_part_class{
    .name = "StreamedFormPart",
    .doc = "A field of a form whose data comes in chunks from data_provider().",
    .basicsize = sizeof(StreamedFormPartObject),
    .fields = streamed_form_part_fields,
    .init = &streamed_form_part_init,
    .type = &StreamedFormPart_type,
};

}  // namespace

bool ready_form_part_class() { return ready_class<form_part_class>(); }
bool ready_file_buffer_class() { return ready_class<file_buffer_class>(); }
bool ready_streamed_form_part_class() { return ready_class<streamed_form_part_class>(); }

}  // namespace skelvane::model
