// The layer every tessaly_lib extension module is written on.
//
// A module declares its texts with NM()/TXT(), its functions with rt::FuncSpec,
// and its body as one function; this layer does start-up, argument parsing,
// globals, closures, tracebacks and classes the way the interpreter would.
// Each concern has its own header:
//
//   texts.hpp       text constants kept encoded in the built file
//   errors.hpp      Python errors through C++ frames, traceback entries
//   module.hpp      multi-phase start-up and the module's state
//   globals.hpp     module-level names looked up at use
//   function.hpp    the shared function type, FuncSpec and Call
//   scope.hpp       closures
//   classes.hpp     classes made through type()
//   calls.hpp       calls and method calls into Python
//   statements.hpp  try/except and with
//   attributes.hpp  attribute reads and writes
//   objects.hpp     the operations of the Python a module replaces
//   forms.hpp       the query text of a URL, as urlencode writes it
//   json.hpp        JSON text of plain data, as json.dumps writes it
#pragma once

#include "attributes.hpp"
#include "base.hpp"
#include "calls.hpp"
#include "classes.hpp"
#include "errors.hpp"
#include "forms.hpp"
#include "function.hpp"
#include "globals.hpp"
#include "json.hpp"
#include "module.hpp"
#include "objects.hpp"
#include "scope.hpp"
#include "statements.hpp"
#include "texts.hpp"
