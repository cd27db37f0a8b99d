"""OriginPro project of the pulse workbench's GITT and DCR/DCIR/HPPC results.

Payload: {scope ("gitt", "dcr" or "project"), style_preset, reverse_dli_y, dcr_trim_initial_rest,
gitt_samples, dcr_samples} as the pulse workbench builds it; see pulse_data.py for the members
read. The scope decides which parts are drawn: "gitt" the GITT workbooks and graphs
(pulse_gitt.py), "dcr" the DCR ones (pulse_dcr.py), "project" both.
"""

import sys

import origin_styles as S
from pulse_data import PulsePayload
from pulse_dcr import add_dcr
from pulse_gitt import add_gitt


def build(op, payload):
    data = PulsePayload(payload)
    project = S.Project(op, S.resolve_style(data.style_preset))
    if not data.gitt and not data.dcr:
        raise ValueError("GITT/DCR 导出数据中没有样品")
    add_gitt(project, data)
    add_dcr(project, data)
    return project


if __name__ == "__main__":
    sys.exit(S.main(build, description=__doc__))
