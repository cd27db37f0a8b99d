"""OriginPro project of the kinetics workbench, the constant-current workbench or the cross-modal
view; the payload's `scope` tells which:

  "project"      members cycling, cv, transference, pitt, polarization (each optional):
                 kinetics_cycling.py, kinetics_cv.py, kinetics_transient.py
  "cc"           member cc (current_ma, active_mass_mg, curves): kinetics_cycling.py
  "cross_modal"  member cross_modal: kinetics_cross_modal.py

`style_preset` chooses the look. Only the members of the payload's scope are drawn; with a scope
this script does not know, every member it recognises is. A payload with nothing to draw fails
with a message.
"""

import sys

import origin_styles as S
from kinetics_cross_modal import add_cross_modal
from kinetics_cv import add_cv, add_polarization
from kinetics_cycling import add_cc, add_cycling
from kinetics_transient import add_pitt, add_transference

# Member → drawing function, in the order the parts appear in the project.
PARTS = (
    ("cycling", add_cycling),
    ("cv", add_cv),
    ("transference", add_transference),
    ("pitt", add_pitt),
    ("polarization", add_polarization),
    ("cc", add_cc),
    ("cross_modal", add_cross_modal),
)
SCOPE_PARTS = {
    "project": {"cycling", "cv", "transference", "pitt", "polarization"},
    "cc": {"cc"},
    "cross_modal": {"cross_modal"},
}


def build(op, payload):
    if not isinstance(payload, dict):
        raise ValueError("动力学导出数据格式无效：应为 JSON 对象")
    project = S.Project(op, S.resolve_style(payload.get("style_preset")))
    scope = S.text(payload.get("scope"))
    wanted = SCOPE_PARTS.get(scope)
    for member, add in PARTS:
        if isinstance(payload.get(member), dict) and (wanted is None or member in wanted):
            add(project, payload[member])
    if project.is_empty():
        raise ValueError("动力学导出数据中没有可绘制的数据（scope: %s）" % (scope or "无"))
    return project


if __name__ == "__main__":
    sys.exit(S.main(build, description=__doc__))
