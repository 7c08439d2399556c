// Address units of the output architecture (layout addresses count them,
// section sizes count octets) and the sizes of data statements.
#include "tav/arch/archures.h"
#include "zek/zekctx.h"
#include "zek/zeklayout.h"
#include "zek/zekmisc.h"
#include "zek/zeksize.h"
#include "zek/zektoken.h"

unsigned opb_shift;

void lang_set_opb_shift() {
  uint32_t octets = tav_file_octets_per_byte(link_ctx.output_file);
  opb_shift = 0;
  if (octets <= 1) return;
  if ((octets & (octets - 1)) != 0) report_internal_error("zek/zekunits", __LINE__);
  while ((uint32_t{1} << opb_shift) < octets) ++opb_shift;
}

unsigned data_kind_size(int token) {
  switch (token) {
    case tok::QUAD:
    case tok::SQUAD: return 8;
    case tok::LONG: return 4;
    case tok::SHORT: return 2;
    case tok::BYTE: return 1;
    default: return 0;
  }
}
