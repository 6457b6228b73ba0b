#include "json/prelude.h"

namespace tw::json {

// get__count and get__name_All are kept character for character as the
// operations expect them (names joined by the script escape for CR LF).
// get__extend merges source into target: an array target gets the source's
// elements appended; otherwise every enumerable member of source (inherited
// ones included) is copied over a target member that is a string, boolean,
// number or missing, merged into one that is an object (null included), and
// left alone where the target member is a function. A number member is
// replaced like a string: that keeps merging into plain objects working
// where concatenating would raise an error.
const std::string_view SCRIPT_PRELUDE =
    "function get__count(c){var obj=Object.prototype.toString.call(c);"
    "if(obj=='[object Array]'){return c.length}else{return 0}}\n"
    "function get__name_All(a){var obj=Object.prototype.toString.call(a);"
    "if(obj=='[object Object]'){var ary=new Array();for(var key in a){"
    "if(typeof a[key]!=='function'){ary.push(key)}}return ary.join('\\r\\n')}else{return''}}\n"
    "function get__extend(target,source){"
    "if(Object.prototype.toString.call(target)=='[object Array]'){"
    "for(var i=0;i<source.length;i++){target.push(source[i])}"
    "}else{"
    "for(var key in source){var kind=typeof target[key];"
    "if(kind=='string'||kind=='boolean'||kind=='undefined'||kind=='number'){target[key]=source[key]}"
    "else if(kind=='object'){target[key]=get__extend(target[key],source[key])}}"
    "}return target}\n";

}  // namespace tw::json
