// The create dialog's planning: a plan request 140 ms after the last change; an answer is
// used only while its request is still the latest one.
export const PLAN_DELAY_MS = 140;

export function createPlanner(request, onPlan, onError) {
  let timer = null;
  let latest = 0;
  return {
    // A new name or location: cancels what waits; empty inputs clear the plan.
    change(parent, name) {
      clearTimeout(timer);
      const ticket = ++latest;
      if (!parent || !name) {
        onPlan(null);
        return;
      }
      timer = setTimeout(async () => {
        try {
          const plan = await request(parent, name);
          if (ticket === latest) onPlan(plan);
        } catch (err) {
          if (ticket === latest) onError(err);
        }
      }, PLAN_DELAY_MS);
    },
    stop() {
      clearTimeout(timer);
      latest++;
    },
  };
}
