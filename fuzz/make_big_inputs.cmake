# Writes the inputs too big to commit: deep nesting and 10 MiB texts.
#   cmake -DOUT=<directory> -P fuzz/make_big_inputs.cmake
# OUT/steps/ holds step lines for fuzz_steps and `tiber-host run`, OUT/config/
# host configurations for fuzz_config and `tiber-host check`. The replay
# tests run their target over them as over the committed corpus; the
# command-line tests use them by name. Each file is the same on every run.
if(NOT OUT)
  message(FATAL_ERROR "usage: cmake -DOUT=<directory> -P make_big_inputs.cmake")
endif()

set(levels 100000)
string(REPEAT "[" ${levels} open_arrays)
string(REPEAT "]" ${levels} close_arrays)
string(REPEAT "{\"1\": " ${levels} open_objects)
string(REPEAT "}" ${levels} close_objects)
string(REPEAT "a" 10485760 ten_mib)

set(post "\"post\": \"rewriter\", \"from\": \"gateway\"")
# A step that is nothing but nested arrays.
file(WRITE ${OUT}/steps/deep_array.jsonl "${open_arrays}${close_arrays}\n")
# Nested objects where a step's items go.
file(WRITE ${OUT}/steps/deep_items.jsonl "{${post}, \"items\": ${open_objects}1${close_objects}}\n")
# 10 MiB texts wherever a message would quote them.
file(WRITE ${OUT}/steps/huge_key.jsonl "{${post}, \"${ten_mib}\": 1}\n")
file(WRITE ${OUT}/steps/huge_service.jsonl "{\"post\": \"${ten_mib}\", \"from\": \"gateway\"}\n")
file(WRITE ${OUT}/steps/huge_function.jsonl "{\"mgr\": \"rewriter\", \"function\": \"${ten_mib}\"}\n")
file(WRITE ${OUT}/steps/huge_value.jsonl "{${post}, \"items\": {\"19\": {\"0\": [\"${ten_mib}\"]}}}\n")
file(WRITE ${OUT}/steps/huge_unterminated.jsonl "{\"note\": \"${ten_mib}\n")
file(WRITE ${OUT}/steps/huge_tag.jsonl "{${post}, \"items\": {\"${ten_mib}\": {}}}\n")

set(app_info "<AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/>")
string(REPEAT "<d>" ${levels} open_elements)
string(REPEAT "</d>" ${levels} close_elements)
# A repeated number whose texts are 10 MiB each, and deep elements where the
# host and the module read.
file(WRITE ${OUT}/config/huge_texts.xml
  "<host><common>${app_info}</common><endpoint name=\"gateway\"/>"
  "<module name=\"rewriter\" library=\"vqs_chg_errinfo\" entry=\"ChgErrInfo\"><config><transforms>\n"
  "<t errno=\"1\" error_info=\"${ten_mib}\"/>\n<t errno=\"1\" error_info=\"b${ten_mib}\"/>\n"
  "<t errno=\"${ten_mib}\" error_info=\"x\"/>\n"
  "</transforms></config></module></host>\n")
file(WRITE ${OUT}/config/deep_elements.xml
  "<host><common>${app_info}${open_elements}${close_elements}</common>"
  "<module name=\"rewriter\" library=\"vqs_chg_errinfo\" entry=\"ChgErrInfo\"><config><transforms>"
  "<t errno=\"1\" error_info=\"one\">${open_elements}${close_elements}</t>"
  "</transforms></config></module></host>\n")
