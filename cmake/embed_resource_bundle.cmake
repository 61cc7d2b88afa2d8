# Turns the two binary outputs of Qt's resource compiler for one .qrc file
# (resource format 1 and 2) into the four blocks the program compiles in:
# the data and the names, once (they are the same in both formats), and the
# tree of each format; and the bundle() over them, the module's one entry.
# The file is included inside the module's namespace.
#
#   cmake -DFORMAT_1=<v1.rcc> -DFORMAT_2=<v2.rcc> -DOUTPUT=<blocks.inc> -DSOURCE=<qrc> -P embed_resource_bundle.cmake
#
# A binary bundle starts with "qres", the format number and the offsets of
# its tree, data and names (4 bytes each, big-endian); the blocks follow in
# the order data, names, tree, and the tree runs to the end of the file.

foreach(v FORMAT_1 FORMAT_2 OUTPUT SOURCE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "embed_resource_bundle: ${v} is not set")
  endif()
endforeach()

# Reads one binary bundle: the hex text of each block into <prefix>_data,
# <prefix>_names and <prefix>_tree.
function(read_bundle file format prefix)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length LESS 40)
    message(FATAL_ERROR "${file}: too short for a resource bundle")
  endif()
  string(SUBSTRING "${hex}" 0 8 magic)
  if(NOT magic STREQUAL "71726573")  # "qres"
    message(FATAL_ERROR "${file}: not a binary resource bundle")
  endif()
  set(fields version tree data names)
  set(at 8)
  foreach(field ${fields})
    string(SUBSTRING "${hex}" ${at} 8 number)
    math(EXPR ${field} "0x${number}")
    math(EXPR at "${at} + 8")
  endforeach()
  if(NOT version EQUAL format)
    message(FATAL_ERROR "${file}: resource format ${version}, expected ${format}")
  endif()
  math(EXPR total "${hex_length} / 2")
  if(NOT (data LESS_EQUAL names AND names LESS_EQUAL tree AND tree LESS_EQUAL total))
    message(FATAL_ERROR "${file}: blocks out of order")
  endif()
  math(EXPR data_at "${data} * 2")
  math(EXPR data_length "(${names} - ${data}) * 2")
  math(EXPR names_at "${names} * 2")
  math(EXPR names_length "(${tree} - ${names}) * 2")
  math(EXPR tree_at "${tree} * 2")
  string(SUBSTRING "${hex}" ${data_at} ${data_length} block)
  set(${prefix}_data "${block}" PARENT_SCOPE)
  string(SUBSTRING "${hex}" ${names_at} ${names_length} block)
  set(${prefix}_names "${block}" PARENT_SCOPE)
  string(SUBSTRING "${hex}" ${tree_at} -1 block)
  set(${prefix}_tree "${block}" PARENT_SCOPE)
endfunction()

read_bundle("${FORMAT_1}" 1 first)
read_bundle("${FORMAT_2}" 2 second)
if(NOT first_data STREQUAL second_data OR NOT first_names STREQUAL second_names)
  message(FATAL_ERROR "${SOURCE}: the two formats hold different data or names")
endif()

# One C array from a block's hex text, 32 bytes a line.
string(REPEAT "[0-9a-f]" 64 line_of_hex)
function(array name hex out)
  string(REGEX REPLACE "(${line_of_hex})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE ",\n?$" "" hex "${hex}")
  set(${out} "${${out}}const unsigned char ${name}[] = {\n${hex}\n};\n\n" PARENT_SCOPE)
endfunction()

set(text "// Made from ${SOURCE} by Qt's resource compiler, in resource format 1 and 2.\n// Do not edit: the build makes it anew.\n\nnamespace {\n\n")
array(qt_resource_data "${second_data}" text)
array(qt_resource_name "${second_names}" text)
array(qt_resource_struct_v1 "${first_tree}" text)
array(qt_resource_struct_v2 "${second_tree}" text)
string(APPEND text "}  // namespace

platform::resources::ResourceBundle& bundle()
{
    static platform::resources::ResourceBundle compiled(
        {qt_resource_data, qt_resource_name, qt_resource_struct_v1, qt_resource_struct_v2});
    return compiled;
}
")
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
